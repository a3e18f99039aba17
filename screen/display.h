// The screen the reader draws on: the terminal stream (full Screens and texts, CP437 with
// ANSI sequences) and the text-window console that draws pop-ups on the same 80x25 cells.
// Everything written updates the screen model; where it goes is its destination (destination.h),
// chosen once when the display is made: a terminal, which a TerminalView brings along with the
// model, or a byte stream that gets the stream byte for byte (line feed as CR LF) and nothing of
// the pop-ups.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <memory>

#include "screen/destination.h"
#include "screen/screen.h"
#include "screen/sink.h"
#include "screen/terminal_view.h"

namespace screen {
using terminal::TermCaps;

// On a terminal every write_screen, write_text and console operation reaches the sink in one
// write (or at the next flush, when held); to a byte stream console operations change the model
// only.
class Display {
public:
    // A terminal when caps.tty is set, else a byte stream (a regular file when caps.file is).
    Display(Sink& sink, const TermCaps& caps);
    ~Display();

    // Terminal stream.
    void write_screen(std::string_view screen);  // the bytes, then one line feed
    void write_text(std::string_view text);      // the bytes exactly
    // Delivers whatever is held back; on a terminal, gives the terminal back as it was (the
    // main screen, whole-screen scrolling, the default colours).
    void finish();
    // On a terminal (and a pipe or socket), gathers output until flush() instead of writing after
    // every call; the caller flushes before each key wait, so that a page and its prompt go out
    // in one write. A regular file keeps its 512-byte blocks.
    void hold_until_flush(bool on) { to_->hold = on; }
    void flush();
    // On a terminal, a question for it (the device-attributes request), sent behind the output
    // written so far; the screen does not change. False, and nothing asked, when nothing was
    // written since the last question: the terminal has shown everything already.
    bool ask(std::string_view question);
    // The error that stopped the output for good (the sink's), 0 while it goes out.
    int output_lost() const { return sink_.lost(); }

    // Text-window console (1-based screen coordinates, column first).
    bool set_window(int left, int top, int right, int bottom);
    void set_text_color(uint8_t c);       // attr = (attr & 0x70) | (c & 0x8F)
    void set_text_background(uint8_t b);  // attr = (attr & 0x8F) | ((b << 4) & 0x70)
    void clear_window();
    // Bell ends the write (cursor back where it began), backspace stops at the left column,
    // LF keeps the column, CR goes to the left column, every other byte is a glyph; text wraps
    // and scrolls inside the window only.
    void write_string(std::string_view bytes);
    void write_char(uint8_t b);
    // Formats with "%s" as the only conversion, taking arg only as data.
    void write_formatted(std::string_view format, std::string_view arg);
    // 2 bytes a cell (character, attribute), row by row. False when the rectangle does not fit.
    bool save_rect(int left, int top, int right, int bottom, uint8_t* buffer) const;
    void restore_rect(int left, int top, int right, int bottom, const uint8_t* buffer);
    uint8_t text_attr() const { return text_attr_; }
    int window_left() const { return win_left_; }
    int window_top() const { return win_top_; }
    int window_right() const { return win_right_; }
    int window_bottom() const { return win_bottom_; }

    // Terminal changed size: redraw the 80x25 picture (or the too-small notice).
    void resized(int cols, int rows);
    // Repaints everything from the model after a stop (SIGCONT); given_back: the stop gave the
    // terminal back, so the alternate screen is entered again (else it is still on it).
    void redraw(bool given_back = true);
    // On a terminal smaller than 80x24, the notice shown instead of the picture.
    bool too_small() const;

    const ScreenModel& model() const { return model_; }

private:
    void stream(std::string_view bytes) { to_->stream(bytes, parser_); }

    // Console operations: op changes the model within area; on a terminal the changed cells
    // are drawn.
    template <class Op>
    void console_op(Area area, Op&& op);
    Area window() const { return {win_left_, win_top_, win_right_, win_bottom_}; }
    void window_write(std::string_view bytes);
    void scroll_window();
    bool fits(int left, int top, int right, int bottom) const;

    Sink& sink_;
    ScreenModel model_;
    Parser parser_;
    std::unique_ptr<Destination> to_;
    uint8_t text_attr_ = kDefaultAttr;
    int win_left_ = 1, win_top_ = 1, win_right_ = kCols, win_bottom_ = kRows;
    bool bell_ = false;
};

}  // namespace screen
