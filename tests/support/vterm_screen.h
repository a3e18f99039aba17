// An xterm-like terminal for tests: feeds bytes to libvterm at a given size and reads the
// cells back as glyph, colours and blink, to check that what the program writes to a terminal
// shows the screen model. It has an alternate screen (the cells read are those of the screen
// in use) and keeps what it answers (device attributes and other reports) for the caller to
// send back.
//
//   VtermScreen vt(132, 43);
//   vt.feed(sink.out);
//   EXPECT_EQ(agreement_diff(display.model(), vt), "");
#pragma once
#ifdef QUILL_HAVE_VTERM
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace testsupport {

struct VtCell {
    char32_t glyph = ' ';  // an empty cell reads as a space
    int fg = 7;            // PC colour numbers (0 black, 1 blue, 4 red, 6 brown, 8-15 bright);
    int bg = 0;            // the terminal's default colours read as 7 and 0; -1: none of the 16
    bool blink = false;
    bool bold = false;     // bold never brightens here: "bold is bright" is off
    bool theme_colour = false;  // fg or bg is the terminal's own default (its theme decides it)
};

class VtermScreen {
public:
    VtermScreen(int cols, int rows);  // UTF-8 input
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(std::string_view bytes);
    void resize(int cols, int rows);
    VtCell cell(int row, int col) const;  // 1-based
    screen::Pos cursor() const;          // 1-based
    VtCell pen() const;                   // the attribute the next glyph would get (glyph unused)
    std::string row_text(int row, int from_col = 1, int to_col = screen::kCols) const;  // UTF-8
    int cols() const { return cols_; }
    int rows() const { return rows_; }
    bool cursor_visible() const { return cursor_visible_; }
    bool alternate() const { return alternate_; }      // the alternate screen is in use
    int scrolled_off() const { return scrolled_off_; }  // lines pushed into the scrollback
    // What the terminal has answered since the last call (ESC [ ? 1 ; 2 c for ESC [ c).
    std::string take_answers();

    // libvterm's callbacks (prop -1: a line went into the scrollback).
    static int on_prop_for_libvterm(int prop, const void* value, void* self);
    static void on_output_for_libvterm(const char* s, size_t len, void* self);

private:
    VTerm* vt_;
    VTermScreen* screen_;
    VTermState* state_;
    int cols_, rows_;
    bool cursor_visible_ = true;
    bool alternate_ = false;
    int scrolled_off_ = 0;
    std::string answers_;
};

// "" when the terminal shows the model as a 24-row terminal should: every row but one of the
// model on the terminal's 24 rows in order, the one left out blank, and the cursor in place
// (or hidden, when it stands in the row left out). On 25 rows and more: agreement_diff.
std::string view_diff(const screen::ScreenModel& model, const VtermScreen& vt);

// "" when the top-left 80x25 cells of vt show the model's cells (glyph, colours, blink), vt's
// cursor is at the model's cursor and its pen is the model's current attribute; otherwise a
// description of the first mismatches.
std::string agreement_diff(const screen::ScreenModel& model, const VtermScreen& vt,
                           int max_reported = 6);

// Writes each Screen with write_screen through a Display on a cols x rows UTF-8 terminal (true
// colour or 16 colours) and feeds libvterm what it writes; "" when the terminal shows the model
// after every Screen, else the first Screen's index and view_diff.
std::string screens_agree(const std::vector<std::string_view>& screens, int cols, int rows,
                          bool truecolor = false);

// The glyph a model cell shows (0x00 shows as a space).
char32_t shown_glyph(uint8_t ch);

}  // namespace testsupport
#endif
