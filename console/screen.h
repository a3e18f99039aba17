// The 80x25 text screen as the magazine's Screens expect it: cells of a CP437 byte and an
// attribute byte, a cursor, the current attribute and one saved-cursor slot, driven by a
// table-driven ANSI parser. Line feed goes to column 1 of the next row; a glyph in column 80
// wraps at once; the bottom row scrolls the whole screen.
#pragma once
#include <cstdint>
#include <string_view>

namespace console {

constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr uint8_t kDefaultAttr = 0x07;  // light grey on black

// PC colour numbers (black blue green cyan red magenta brown grey) and ANSI colour numbers
// (black red green yellow blue magenta cyan white) map onto each other by this one table.
inline constexpr uint8_t kPcAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Attribute byte: bits 0-3 foreground, bits 4-6 background, bit 7 blink.
struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = kDefaultAttr;
    bool operator==(const Cell&) const = default;
};

struct Pos {
    int row = 1;  // 1..25
    int col = 1;  // 1..80
    bool operator==(const Pos&) const = default;
};

// What the parser recognised, one action at a time.
struct Action {
    enum Kind : uint8_t { Glyph, LineFeed, Csi, CarriageReturn } kind = Glyph;
    uint8_t byte = 0;      // Glyph: the CP437 byte; Csi: the final letter
    uint8_t nparams = 0;   // Csi: number of parameters (empty ones count, as 0)
    uint16_t params[16] = {};
};

// VT500-style state machine (ground, escape, CSI entry/param/intermediate/ignore, string
// states); never fails. Only ESC starts a sequence: 0x80-0x9F are glyphs, and so is every
// byte below 0x20 but ESC, LF and CR. A CSI sequence with a private marker, an intermediate,
// a ':' or more than 16 parameters is consumed to its final byte and gives no action, as do
// ESC sequences other than CSI and the OSC/DCS/SOS/PM/APC strings (ended by ST, BEL for OSC,
// or CAN/SUB). Parameters saturate at 65535. LF and CR inside a sequence act as in ground.
class Parser {
public:
    template <class F>
    void feed(std::string_view bytes, F&& on_action) {
        for (unsigned char b : bytes) {
            if (state_ == 0 && b != 0x1B && b != '\n' && b != '\r') {  // a glyph in ground
                action_.kind = Action::Glyph;
                action_.byte = b;
                on_action(action_);
            } else if (step(b)) {
                on_action(action_);
            }
        }
    }
    // Feeds one byte; true when it completed an action, which action() then holds.
    bool step(uint8_t b);
    const Action& action() const { return action_; }
    void reset();
    bool in_ground() const { return state_ == 0; }

private:
    uint8_t state_ = 0;
    bool discard_ = false;  // the CSI being read gives no action
    Action action_;
};

class ScreenModel {
public:
    Cell cells[kRows][kCols];  // [row-1][col-1]
    Pos cursor;
    Pos saved;
    uint8_t attr = kDefaultAttr;

    void reset();
    // Interprets terminal-stream bytes (a line feed means CR LF).
    void feed(std::string_view bytes);
    // Applies one parsed action.
    void apply(const Action& a);
    Cell& at(int row, int col) { return cells[row - 1][col - 1]; }
    const Cell& at(int row, int col) const { return cells[row - 1][col - 1]; }

    // Events a caller may want to know of while feeding (scrolls are counted).
    int scrolls = 0;

private:
    Parser parser_;
    void put_glyph(uint8_t ch);
    void line_feed();
    void scroll_up();  // the new bottom row is blank in kDefaultAttr
    void csi(const Action& a);
    void sgr(const Action& a);
};

}  // namespace console
