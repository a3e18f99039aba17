// The 80x25 screen model shown on a real terminal: which rows the terminal shows (all 25, or the
// 24 that hold the picture on a 24-row terminal), the alternate screen, the too-small notice,
// each write's bytes drawn as they come and a console change as the changed cells or a repaint,
// whichever is shorter, with the terminal's cursor and attribute kept in step with the model.
// The glyphs (glyph_encoding.h), the colours (colours.h) and the cursor moves (cursor_moves.h)
// are each a file of their own. Only the standard library: no system calls here (the caller
// hands the output to its sink, and TermCaps::detect reads the environment).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/colours.h"
#include "screen/cursor_moves.h"
#include "screen/glyph_encoding.h"
#include "screen/output_buffer.h"
#include "screen/screen.h"
#include "terminal/term_caps.h"

namespace screen {
using terminal::TermCaps;

// A rectangle of cells, 1-based and inclusive; no cells when right < left.
struct Area {
    int left = 1, top = 1, right = kCols, bottom = kRows;
};

// The terminal of a TermCaps with tty set, showing a ScreenModel that the caller owns. Output is
// gathered in output(); the caller writes it to its sink.
class TerminalView {
public:
    static constexpr int kMinRows = 24;  // below 80x24 the too-small notice is shown

    TerminalView(ScreenModel& model, const TermCaps& caps);

    // Terminal-stream bytes: the model takes them (through parser, which keeps a sequence split
    // across writes) and the terminal is brought along.
    void stream(std::string_view bytes, Parser& parser);
    // After each write: the terminal's cursor and attribute are the model's.
    void end_write();
    // Around a change of model cells by the text-window console, within area: begin notes the
    // cells, end draws the changed ones (and the bell).
    void begin_change(Area area);
    void end_change(bool bell);

    void resized(int cols, int rows);
    // Repaints everything from the model after a stop; given_back: the stop gave the terminal
    // back, and the alternate screen is taken again.
    void redraw(bool given_back = true);
    // Gives the terminal back as it was before the first output; a later write takes it again.
    void finish();
    bool too_small() const;
    const TermCaps& caps() const { return caps_; }
    // The model row a 24-row terminal leaves out (0: none).
    int hidden_row() const { return hidden_; }

    OutputBuffer& output() { return out_; }

    // The terminal as this view has left it (with the model and the parser, all that decides
    // what the view writes next), to try one way of drawing and go back.
    struct TerminalState {
        TerminalCursor cursor;
        int pen;
        bool entered, painted, notice, region, cursor_hidden;
        int hidden;
    };
    TerminalState terminal_state() const;
    void return_to(const TerminalState& s);

    // The bytes that give the terminal back from any state this view puts it in: default
    // colours, whole-screen scrolling with the cursor kept, the cursor shown, the main screen.
    static std::string_view give_back_bytes();
    // The notice for a terminal smaller than 80x24, broken into lines of at most `cols`.
    static std::string notice_text(int cols, int rows);
    // What a terminal that cannot move the cursor is told, in lines of at most `cols` (such a
    // terminal may report no size: 80 then).
    static std::string cannot_move_text(int cols = kCols);
    // Text in lines of at most `cols` (joined by line feeds), broken only between words.
    static std::string wrap_words(std::string_view text, int cols);

private:
    bool ensure_painted();
    void repaint();
    void ensure_region();
    void enter();
    void paint_all();
    void paint_cells();
    void show_notice();
    bool repaint_for(std::string_view bytes, Parser& parser);
    int choose_hidden(const ScreenModel& m) const;
    int view_rows() const { return caps_.rows >= kRows ? kRows : kRows - 1; }

    void render(const Action& a);
    void render_glyph(uint8_t ch);
    const char* render_glyphs(const char* p, const char* end);
    void render_line_feed(const Action& a);
    void scroll_terminal();
    template <class RowNeedsDrawing, class NeedsDrawing>
    void draw_cells(Area area, RowNeedsDrawing&& row_needs, NeedsDrawing&& needs);
    bool repaint_shorter_than(size_t bytes) const;
    void put_cells(int row, int from, int to);
    void move_to(int row, int col) { cursor_.move_to(out_, row, col, hidden_); }
    void sync_terminal();

    ScreenModel& model_;
    TermCaps caps_;
    OutputBuffer out_;
    GlyphEncoding glyphs_;
    Colours colours_;
    TerminalCursor cursor_;        // where the terminal's cursor is, as far as the view put it
    bool entered_ = false;         // the alternate screen is ours
    bool painted_ = false;         // the terminal shows the model
    bool notice_shown_ = false;    // the too-small notice is up
    bool region_set_ = false;      // rows 1-25 are the scroll region
    bool cursor_hidden_ = false;   // the model's cursor stands in the hidden row
    int hidden_ = 0;
    Cell before_[kRows][kCols];    // the cells before a console change
    Area changing_{};              // where they may change
};

}  // namespace screen
