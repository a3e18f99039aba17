// The 80x25 screen model shown on a real terminal: which rows the terminal shows (all 25, or the
// 24 that hold the picture on a 24-row terminal), the glyphs in the terminal's charset, the
// colours it keeps, the alternate screen, the too-small notice, and the terminal's cursor and
// attribute kept in step with the model. Only the standard library: no system calls here (the
// caller hands the output to its sink, and TermCaps::detect reads the environment).
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "screen/cp437.h"
#include "screen/screen.h"
#include "terminal/term_caps.h"

namespace console {

// The bytes gathered for the terminal until the caller takes them. room(n) gives space for n
// more bytes at the end, written through a pointer and kept by commit(end), so that no byte is
// cleared or counted twice on the way.
class OutputBuffer {
public:
    OutputBuffer() { grow(1 << 16); }
    char* room(size_t n) {
        if (cap_ - size_ < n) grow(n);
        return buf_.get() + size_;
    }
    void commit(char* end) { size_ = size_t(end - buf_.get()); }
    OutputBuffer& operator+=(std::string_view s) {
        std::memcpy(room(s.size()), s.data(), s.size());
        size_ += s.size();
        return *this;
    }
    OutputBuffer& operator+=(char c) {
        *room(1) = c;
        ++size_;
        return *this;
    }
    const char* data() const { return buf_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    void truncate(size_t n) { size_ = n; }
    void erase(size_t at, size_t n) {
        std::memmove(buf_.get() + at, buf_.get() + at + n, size_ - at - n);
        size_ -= n;
    }
    std::string_view view() const { return {buf_.get(), size_}; }

private:
    [[gnu::noinline]] void grow(size_t n);
    std::unique_ptr<char[]> buf_;
    size_t size_ = 0, cap_ = 0;
};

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
    // Repaints everything from the model after a stop (the alternate screen is taken again).
    void redraw();
    // Gives the terminal back as it was before the first output; a later write takes it again.
    void finish();
    bool too_small() const;
    const TermCaps& caps() const { return caps_; }
    // The model row a 24-row terminal leaves out (0: none).
    int hidden_row() const { return hidden_; }

    OutputBuffer& output() { return out_; }

    // The terminal as this view has left it (with the model and the parser, all that decides
    // what the view writes next), to try one way of drawing and go back, or to take up the
    // state a drawing worked out earlier left.
    struct Shown {
        Pos pos;
        bool pos_known;
        int attr;
        bool entered, painted, notice, region, cursor_hidden;
        int hidden;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;
    void set_shown(const Shown& s);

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
    int shown_row(int row) const { return hidden_ && row > hidden_ ? row - 1 : row; }

    void render(const Action& a);
    void render_glyph(uint8_t ch);
    const char* render_glyphs(const char* p, const char* end);
    void render_line_feed(const Action& a);
    void scroll_terminal();
    template <class RowNeedsDrawing, class NeedsDrawing>
    void draw_cells(Area area, RowNeedsDrawing&& row_needs, NeedsDrawing&& needs);
    bool repaint_shorter_than(size_t bytes) const;
    void put_cells(int row, int from, int to);
    // Writes the glyph of ch (at most kMaxUtf8 bytes) at o, with room for one byte more.
    char* put_glyph(char* o, uint8_t ch) const {
        const Glyph& g = glyphs_[size_t(ch)];
        std::memcpy(o, g.bytes, 4);
        return o + uint8_t(g.bytes[3]);
    }
    // The two moves of a stream that come most often take a short way, with the bytes that
    // move_cursor would choose: right on the same row (ESC [ n C, shorter than any position on
    // it) and to the start of the next row on a terminal showing every row (CR LF).
    void move_to(int row, int col) {
        if (term_pos_known_ && term_pos_.row == row) {
            if (term_pos_.col == col) return;
            if (term_pos_.col < col && term_pos_.col <= kCols) return move_right(col - term_pos_.col);
        } else if (term_pos_known_ && col == 1 && row == term_pos_.row + 1 && !hidden_) {
            char* o = out_.room(2);
            o[0] = '\r';
            o[1] = '\n';
            out_.commit(o + 2);
            term_pos_ = Pos{row, 1};
            return;
        }
        move_cursor(row, col);
    }
    void move_right(int n);
    void move_cursor(int row, int col);
    void set_attr(uint8_t a) {
        if (term_attr_ != a) put_attr(a);
    }
    void put_attr(uint8_t a);
    char* put_sgr(char* o, uint8_t a) const;
    void sync_terminal();

    ScreenModel& model_;
    TermCaps caps_;
    OutputBuffer out_;
    // Each CP437 byte as the terminal's charset shows it: up to three bytes, their count last.
    struct Glyph {
        char bytes[4];
    };
    Glyph glyphs_[256];
    bool ascii_as_is_ = true;  // 0x20-0x7E go out as they are
    // The SGR parameters that give each foreground and background colour.
    struct ColourCode {
        char bytes[16];  // "38;2;255;255;255" at the longest
        uint8_t size;
    };
    ColourCode fg_[16], bg_[8];
    static constexpr size_t kMaxSgr = 8 + 2 * sizeof(ColourCode);  // the longest put_attr writes
    // Changes of attribute already written, by the attribute before (+1, 0 for unknown) and
    // after; the longest true-colour ones are not kept.
    struct SgrMemo {
        uint32_t key = ~0u;
        uint8_t size = 0;
        char bytes[27];
    };
    static_assert(sizeof(SgrMemo::bytes) <= kMaxSgr);
    static constexpr int kSgrMemoBits = 7;
    SgrMemo sgr_memo_[1 << kSgrMemoBits];

    // What the terminal shows, as far as this program has put it there.
    Pos term_pos_;                 // in model rows; never the hidden row
    bool term_pos_known_ = false;  // col 81 means "right of column 80": only CR or CUP leave it
    int term_attr_ = -1;           // -1: unknown
    bool entered_ = false;         // the alternate screen is ours
    bool painted_ = false;         // the terminal shows the model
    bool notice_shown_ = false;    // the too-small notice is up
    bool region_set_ = false;      // rows 1-25 are the scroll region
    bool cursor_hidden_ = false;   // the model's cursor stands in the hidden row
    int hidden_ = 0;
    Cell before_[kRows][kCols];    // the cells before a console change
    Area changing_{};              // where they may change
};

}  // namespace console
