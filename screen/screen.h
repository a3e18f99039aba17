// The 80x25 text screen as the magazine's Screens expect it: cells of a CP437 byte and an
// attribute byte, a cursor, the current attribute and one saved-cursor slot, driven by a
// table-driven ANSI parser. Line feed goes to column 1 of the next row; a glyph in column 80
// wraps at once; the bottom row scrolls the whole screen.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace screen {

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

namespace detail {
// The parser's states and its transition table: [state][byte] = action << 4 | next state
// (screen.cpp).
enum ParserState : uint8_t {
    Ground, Escape, EscInter, CsiEntry, CsiParam, CsiInter, CsiIgnore, OscString, OtherString,
    kParserStates
};
extern const std::array<std::array<uint8_t, 256>, kParserStates> kParserTable;
}  // namespace detail

// VT500-style state machine (ground, escape, CSI entry/param/intermediate/ignore, string
// states); never fails. Only ESC starts a sequence: 0x80-0x9F are glyphs, and so is every
// byte below 0x20 but ESC, LF and CR. A CSI sequence with a private marker, an intermediate,
// a ':' or more than 16 parameters is consumed to its final byte and gives no action, as do
// ESC sequences other than CSI and the OSC/DCS/SOS/PM/APC strings (ended by ST, BEL for OSC,
// or CAN/SUB). Parameters saturate at 65535. LF and CR inside a sequence act as in ground.
//
// The table (kParserTable, screen.cpp) decides every byte; step() is its one reading. Two fast
// paths take the common cases without a table look-up per byte and end in the state and action
// the table would give, which tests check byte for byte against step() (screen_test:
// FeedAgreesWithTheTableByteByByte, FeedGivesTheTableActionsInRunsOrOneByOne): a run of plain
// glyphs in ground state, and a CSI sequence of digits and ';' up to its final byte (under
// callgrind, advertisement K takes 381,000 instructions to draw without it, 281,000 with).
class Parser {
public:
    // Feeds bytes. Plain glyphs in ground state go to on_glyphs(p, end), from p (a glyph) on:
    // it takes glyphs, stops at run_end(p, end) at the latest and returns where it stopped (a
    // run may take several calls, and may end where a call ends and go on in the next). Every
    // other action goes to on_action(const Action&).
    template <class G, class F>
    void feed(std::string_view bytes, G&& on_glyphs, F&& on_action) {
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        while (p < end) {
            if (state_ == 0) {
                if (!ends_run(uint8_t(*p))) {
                    // A lone glyph between sequences, most of a picture's, needs no search
                    // for the end of its run.
                    p = on_glyphs(p, end - p >= 2 && ends_run(uint8_t(p[1])) ? p + 1 : end);
                    continue;
                }
                if (*p == '\x1b' && end - p >= 2 && p[1] == '[') {
                    bool done = false;
                    p = csi(p + 2, end, done);
                    if (done && !discard_) on_action(action_);
                    continue;
                }
            }
            if (step(uint8_t(*p++))) on_action(action_);
        }
    }
    // The same with every glyph as an action of its own.
    template <class F>
    void feed(std::string_view bytes, F&& on_action) {
        feed(
            bytes,
            [&](const char* p, const char* end) {
                const char* const stop = run_end(p, end);
                action_.kind = Action::Glyph;
                for (; p < stop; ++p) {
                    action_.byte = uint8_t(*p);
                    on_action(action_);
                }
                return stop;
            },
            on_action);
    }
    // Feeds one byte; true when it completed an action, which action() then holds.
    bool step(uint8_t b) {
        const uint8_t t = detail::kParserTable[state_][b];
        state_ = t & 0x0F;
        switch (t >> 4) {
        case 0: return false;  // consumed
        case 1:                // a glyph
            action_.kind = Action::Glyph;
            action_.byte = b;
            return true;
        case 2:  // LF or CR
            action_.kind = b == '\n' ? Action::LineFeed : Action::CarriageReturn;
            action_.byte = b;
            return true;
        case 3: start(); return false;  // ESC
        case 4: param(b); return false;
        case 5: discard_ = true; return false;  // a marker or intermediate
        default:                                // a final byte
            if (discard_) return false;
            action_.kind = Action::Csi;
            action_.byte = b;
            return true;
        }
    }
    const Action& action() const { return action_; }
    void reset();
    bool in_ground() const { return state_ == 0; }
    // The bytes that end a run of plain glyphs in ground state.
    static bool ends_run(uint8_t b) { return b <= 0x1B && (1u << 0x1B | 1u << '\n' | 1u << '\r') >> b & 1; }
    // The first byte from p that ends a run (or end); eight bytes at a time where it can.
    static const char* run_end(const char* p, const char* end) {
        if constexpr (std::endian::native == std::endian::little) {
            constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
            // A high bit for each zero byte of x; above the lowest one there may be false ones.
            auto zeros = [](uint64_t x) { return (x - ones) & ~x & highs; };
            for (; end - p >= 8; p += 8) {
                uint64_t w;
                std::memcpy(&w, p, sizeof w);
                const uint64_t m =
                    zeros(w ^ (ones * 0x1B)) | zeros(w ^ (ones * '\n')) | zeros(w ^ (ones * '\r'));
                if (m) return p + (std::countr_zero(m) >> 3);
            }
        }
        while (p < end && !ends_run(uint8_t(*p))) ++p;
        return p;
    }

private:
    void start() {
        discard_ = false;
        action_.nparams = 0;
    }
    void param(uint8_t b) {
        if (action_.nparams == 0) action_.params[action_.nparams++] = 0;
        if (b == ';') {
            if (action_.nparams == 16) discard_ = true;  // more parameters than a sequence holds
            else action_.params[action_.nparams++] = 0;
        } else {
            uint16_t& v = action_.params[action_.nparams - 1];
            v = uint16_t(std::min(65535, v * 10 + (b - '0')));
        }
    }
    // From just after "ESC [" in ground state: takes digits and ';' and a final byte after them
    // as the table would (as start() and param() for each), and returns where it stopped.
    // done: the final byte was taken (the action is in action_ unless discard_); otherwise the
    // parser is in the state the table would have reached, for step() to go on from the byte
    // returned.
    const char* csi(const char* p, const char* end, bool& done) {
        discard_ = false;
        const char* q = p;
        int n = 0;       // parameters before the one being read
        uint32_t v = 0;  // the one being read
        for (; q < end; ++q) {
            const uint32_t d = uint32_t(uint8_t(*q)) - '0';
            if (d <= 9) {
                v = std::min<uint32_t>(v * 10 + d, 65535);
            } else if (*q == ';') {
                if (n == 15) {
                    discard_ = true;  // more parameters than a sequence holds: the last goes on
                    continue;
                }
                action_.params[n++] = uint16_t(v);
                v = 0;
            } else {
                break;
            }
        }
        action_.params[n] = uint16_t(v);
        action_.nparams = uint8_t(q != p ? n + 1 : 0);
        done = q < end && uint8_t(*q) >= 0x40 && uint8_t(*q) <= 0x7E;
        if (!done) {
            state_ = q != p ? detail::CsiParam : detail::CsiEntry;
            return q;
        }
        state_ = detail::Ground;
        action_.kind = Action::Csi;
        action_.byte = uint8_t(*q);
        return q + 1;
    }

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
    // Interprets terminal-stream bytes (a line feed means CR LF), through parser, which keeps a
    // sequence split across calls; the first form through the model's own.
    void feed(std::string_view bytes) { feed(bytes, parser_); }
    void feed(std::string_view bytes, Parser& parser);
    // Applies one parsed action.
    void apply(const Action& a) {
        switch (a.kind) {
        case Action::Glyph: put_glyph(a.byte); break;
        case Action::LineFeed: line_feed(); break;
        case Action::CarriageReturn: cursor.col = 1; break;
        case Action::Csi:
            // Colours and the move right make most of a picture's sequences: no call for them.
            if (a.byte == 'm') sgr(a);
            else if (a.byte == 'C') cursor.col = std::min(kCols, cursor.col + std::max<int>(a.nparams ? a.params[0] : 0, 1));
            else csi(a);
            break;
        }
    }
    Cell& at(int row, int col) { return cells[row - 1][col - 1]; }
    const Cell& at(int row, int col) const { return cells[row - 1][col - 1]; }

    // One glyph at the cursor in the current attribute; the cursor moves on, wrapping after
    // column 80 (and scrolling on row 25).
    void put_glyph(uint8_t ch);

    // Events a caller may want to know of while feeding (scrolls are counted).
    int scrolls = 0;

private:
    Parser parser_;
    void put_glyphs(std::string_view run);
    void line_feed() {
        cursor.col = 1;
        if (++cursor.row > kRows) {
            scroll_up();
            cursor.row = kRows;
        }
    }
    void scroll_up();  // the new bottom row is blank in kDefaultAttr
    void csi(const Action& a);
    // Select graphic rendition: each parameter below 48 clears some bits of the attribute and
    // sets others (0 default, 1 bright, 5 blink, 30-37 foreground, 40-47 background); the rest
    // change nothing.
    void sgr(const Action& a) {
        if (a.nparams == 0) attr = kDefaultAttr;
        for (int i = 0; i < a.nparams; ++i) {
            const unsigned p = a.params[i];
            if (p < std::size(kSgrEffect)) attr = uint8_t((attr & kSgrEffect[p].keep) | kSgrEffect[p].set);
        }
    }
    struct SgrEffect {
        uint8_t keep, set;
    };
    static constexpr std::array<SgrEffect, 48> kSgrEffect = [] {
        std::array<SgrEffect, 48> t{};
        for (auto& e : t) e = {0xFF, 0};
        t[0] = {0, kDefaultAttr};
        t[1] = {0xFF, 0x08};
        t[5] = {0xFF, 0x80};
        for (int c = 0; c < 8; ++c) {
            t[30 + c] = {0xF8, kPcAnsiColour[c]};
            t[40 + c] = {0x8F, uint8_t(kPcAnsiColour[c] << 4)};
        }
        return t;
    }();
};

}  // namespace screen
