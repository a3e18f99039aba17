// The screen the reader draws on: the terminal stream (full Screens and texts, CP437 with
// ANSI sequences) and the text-window console that draws pop-ups on the same 80x25 cells.
// Everything written updates the screen model. On a terminal the output is adapted so that an
// xterm-like terminal of any size shows exactly what the model holds; off a terminal the stream
// is passed on byte for byte (line feed as CR LF) and pop-ups add nothing: to a regular file in
// 512-byte blocks with the rest at the end, to a pipe or socket (a caller's terminal on the other
// side) like a terminal, everything held before each key wait.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "console/sink.h"

namespace console {

// What the terminal on the other side can do.
struct TermCaps {
    bool tty = false;        // standard output is a terminal
    bool file = true;        // off a terminal: a regular file; false for a pipe, socket or device
    bool utf8 = false;       // its locale uses UTF-8: glyphs go out as UTF-8
    bool truecolor = false;  // COLORTERM says truecolor/24bit: exact VGA palette
    int cols = 80, rows = 25;

    // From the environment and the window size of fd.
    static TermCaps detect(int fd);
};

// On a terminal (and a pipe or socket) every write_screen, write_text and console operation
// reaches the sink in one write; off a terminal console operations change the model only.
class Display {
public:
    Display(Sink& sink, TermCaps caps);
    ~Display();

    // Terminal stream.
    void write_screen(std::string_view screen);  // the bytes, then one line feed
    void write_text(std::string_view text);      // the bytes exactly
    // Delivers whatever is held back (off a terminal); on a terminal, gives the terminal back
    // its scroll region while keeping the cursor where the last output left it.
    void finish();
    // On a terminal (and a pipe or socket), gathers output until flush() instead of writing after
    // every call; the caller flushes before each key wait, so that a page and its prompt go out
    // in one write. A regular file keeps its 512-byte blocks.
    void hold_until_flush(bool on) { hold_ = on; }
    void flush();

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
    // Repaints everything from the model (after SIGCONT, say).
    void redraw();
    // On a terminal smaller than 80x25, the notice shown instead of the picture.
    bool too_small() const;

    const ScreenModel& model() const { return model_; }
    const TermCaps& caps() const { return caps_; }

private:
    void stream(std::string_view bytes);
    void stream_to_file(std::string_view bytes);
    void end_write();
    void flush_blocks();
    void render(const Action& a);
    void render_glyph(const Action& a);
    static size_t glyph_run(std::string_view bytes);
    void render_glyphs(std::string_view run);
    void render_line_feed(const Action& a);
    void scroll_terminal();

    // Terminal output, built in out_ and handed to the sink in one write.
    bool ensure_painted();
    void ensure_region();
    void paint_all();
    void show_notice();
    template <class NeedsDrawing>
    void draw_cells(NeedsDrawing&& needs);
    void put_cell(int row, int col);
    void put_glyph_bytes(uint8_t ch);
    void move_to(int row, int col);
    void set_attr(uint8_t a);
    void sync_terminal();  // the stream's attribute and the model's cursor
    void flush_terminal();

    // Console operations: op changes the model; on a terminal the changed cells are drawn.
    template <class Op>
    void console_op(Op&& op);
    void window_write(std::string_view bytes);
    void scroll_window();
    bool fits(int left, int top, int right, int bottom) const;

    Sink& sink_;
    TermCaps caps_;
    ScreenModel model_;
    Parser parser_;
    uint8_t text_attr_ = kDefaultAttr;
    bool hold_ = false;
    int win_left_ = 1, win_top_ = 1, win_right_ = kCols, win_bottom_ = kRows;
    std::string out_;  // bytes not yet handed to the sink

    // What the terminal shows, as far as this program has put it there.
    Pos term_pos_;
    bool term_pos_known_ = false;  // col 81 means "right of column 80": only CR or CUP leave it
    int term_attr_ = -1;           // -1: unknown
    bool painted_ = false;         // the terminal shows the model
    bool notice_shown_ = false;    // the too-small notice is up
    bool region_set_ = false;      // rows 1-25 are the scroll region
    bool bell_ = false;
    Cell before_[kRows][kCols];    // the cells before a console operation
};

}  // namespace console
