#include "screen/terminal_view.h"

#include <algorithm>
#include <cstring>

#include "screen/cp437.h"
#include "screen/numbers.h"

namespace screen {
using terminal::TermCaps;

namespace {

void append_num(std::string& out, int v) {
    Seq s;
    s.num(v);
    out.append(s.b, s.n);
}

// A row that shows nothing: blanks (space, NUL, no-break space) on black.
bool blank_row(const ScreenModel& m, int row) {
    for (int c = 1; c <= kCols; ++c) {
        const Cell& cell = m.at(row, c);
        if ((cell.ch != ' ' && cell.ch != 0 && cell.ch != 0xFF) || (cell.attr & 0x70)) return false;
    }
    return true;
}

constexpr char kEnterAlternateScreen[] = "\x1b[?1049h";  // the shell's cursor saved

}  // namespace

std::string_view TerminalView::give_back_bytes() {
    return "\x1b[0m\x1b[?25h\x1b[?1049l\x1b" "7\x1b[r\x1b" "8";
}

// The text in lines of at most `cols`, broken between words; a word is broken only when it is
// longer than a whole line.
std::string TerminalView::wrap_words(std::string_view text, int cols) {
    const size_t width = size_t(std::max(cols, 1));
    std::string out, line;
    for (size_t i = 0; i < text.size();) {
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        std::string_view word(text.data() + i, end - i);
        i = end + 1;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + '\n';
            line.clear();
        }
        while (word.size() > width) {
            out += std::string(word.substr(0, width)) + '\n';
            word.remove_prefix(width);
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    return out + line;
}

std::string TerminalView::cannot_move_text(int cols) {
    return wrap_words("Quillrest Magazine needs a terminal that can move the cursor (this one is TERM=dumb): "
                      "run it in a terminal window of at least 80 columns and 24 rows.",
                      cols);
}

std::string TerminalView::notice_text(int cols, int rows) {
    std::string text = "Quillrest Magazine needs a terminal of at least 80 columns and 24 rows; "
                       "this one is ";
    append_num(text, cols);
    text += 'x';
    append_num(text, rows);
    text += ". Make the window larger to read on, or press Q to leave.";
    return wrap_words(text, cols);
}

TerminalView::TerminalView(ScreenModel& model, const TermCaps& caps)
    : model_(model), caps_(caps), glyphs_(caps), colours_(caps, out_) {}

// ---------------------------------------------------------------- the stream

// On 24 rows: a write after which another row is to be left out, or that scrolls while a row
// other than row 1 is left out, goes to the model and the terminal is repainted from it.
bool TerminalView::repaint_for(std::string_view bytes, Parser& parser) {
    ScreenModel after = model_;
    Parser p = parser;
    const int scrolls = after.scrolls;
    after.feed(bytes, p);
    if (choose_hidden(after) == hidden_ && (after.scrolls == scrolls || hidden_ == 1)) return false;
    model_ = after;
    parser = p;
    paint_all();
    return true;
}

// The row a 24-row terminal leaves out: a blank row without the cursor, row 1 first, then 25,
// then the one left out now, then the lowest. Failing that, the blank row the cursor stands in
// (the cursor is hidden there), then row 25 or row 1.
int TerminalView::choose_hidden(const ScreenModel& m) const {
    auto free = [&m](int r) { return r && blank_row(m, r) && m.cursor.row != r; };
    for (int r : {1, kRows, hidden_})
        if (free(r)) return r;
    for (int r = kRows - 1; r > 1; --r)
        if (free(r)) return r;
    if (blank_row(m, m.cursor.row)) return m.cursor.row;
    return m.cursor.row == kRows ? 1 : kRows;
}

// Glyphs from p on, up to the end of the run, in one attribute: the cells and the cursor as
// ScreenModel::put_glyph would leave them, with the terminal's cursor brought there and following along.
// Column 80 (which wraps) and a row the terminal leaves out take the general path, a glyph at a
// time. Returns where it stopped.
[[gnu::always_inline]] inline const char* TerminalView::render_glyphs(const char* p, const char* end) {
    const int row = model_.cursor.row, col = model_.cursor.col;
    if (col >= kCols || row == hidden_) {
        render_glyph(uint8_t(*p));
        return p + 1;
    }
    move_to(row, col);
    const uint8_t attr = model_.attr;
    colours_.set(attr);
    // The glyphs that stay on this row (up to column 79) go out in one go.
    const size_t most = std::min(size_t(end - p), size_t(kCols - col));
    char* o = out_.room(most * kMaxUtf8 + 8);
    Cell* const cell = &model_.at(row, col);
    size_t k = 0;
    // As many blocks of plain ASCII as there are (text; art is mostly other glyphs), then up to
    // eight glyphs one by one, and so on.
    for (;;) {
        if (glyphs_.ascii_as_is() && uint8_t(p[k] - 0x20) < 0x5F) o = copy_ascii(o, cell, p, most, attr, k);
        const size_t stop = std::min(most, k + 8);
        for (; k < stop; ++k) {
            const uint8_t b = uint8_t(p[k]);
            if (Parser::ends_run(b)) break;
            cell[k] = Cell{b, attr};
            o = glyphs_.encode(o, b);
        }
        if (k != stop || k == most) break;
    }
    out_.commit(o);
    model_.cursor.col = col + int(k);
    cursor_.pos.col = col + int(k);
    return p + k;
}

// One parsed action of the stream: the model takes it, the terminal gets what brings it about.
[[gnu::always_inline]] inline void TerminalView::render(const Action& a) {
    switch (a.kind) {
    case Action::Glyph: return render_glyph(a.byte);
    case Action::LineFeed: return render_line_feed(a);
    case Action::CarriageReturn: return model_.apply(a);
    case Action::Csi:
        if (a.byte == 'J' && a.nparams > 0 && a.params[0] == 2) {
            colours_.set(model_.attr);   // the terminal erases in its current colours
            out_ += "\x1b[2J";       // and does not home: the next move_to does
        }
        return model_.apply(a);      // moves, save/restore and SGR go out when needed
    }
}

void TerminalView::stream(std::string_view bytes, Parser& parser) {
    if (!ensure_painted()) {  // too small: keep the model only
        model_.feed(bytes, parser);
        return;
    }
    if (hidden_ && repaint_for(bytes, parser)) return;
    parser.feed(
        bytes, [this](const char* p, const char* end) { return render_glyphs(p, end); },
        [this](const Action& a) { render(a); });
}

// Row and column are read one by one: copying the Pos whole right after the model wrote its
// fields stalls the store buffer on every glyph.
void TerminalView::render_glyph(uint8_t ch) {
    const int row = model_.cursor.row, col = model_.cursor.col;
    if (row == hidden_) return model_.put_glyph(ch);  // a row the terminal leaves out
    move_to(row, col);
    colours_.set(model_.attr);
    out_.commit(glyphs_.encode(out_.room(kMaxUtf8 + 1), ch));
    model_.put_glyph(ch);
    cursor_.pos.row = row;
    cursor_.pos.col = col + 1;  // col 81: wrap pending (or past column 80)
    if (col == kCols && row == kRows) scroll_terminal();
}

[[gnu::always_inline]] inline void TerminalView::render_line_feed(const Action& a) {
    if (model_.cursor.row == kRows) {
        if (!cursor_.known || cursor_.pos.row != kRows) move_to(kRows, 1);
        scroll_terminal();
    }
    model_.apply(a);  // a line feed above row 25 is only a move: move_to does it
}

// The terminal cursor is on its row 25 (24): scroll the view's rows, the new row blank in grey on
// black (a terminal fills it with the colours in force).
void TerminalView::scroll_terminal() {
    out_ += '\r';
    colours_.set(kDefaultAttr);
    out_ += '\n';
    cursor_.pos = Pos{kRows, 1};
    cursor_.known = true;
}

void TerminalView::end_write() {
    if (painted_) sync_terminal();
}

// ---------------------------------------------------------------- painting

bool TerminalView::ensure_painted() {
    if (painted_) {
        ensure_region();
        return true;
    }
    if (too_small()) {
        if (!notice_shown_) show_notice();
        return false;
    }
    paint_all();
    return true;
}

void TerminalView::ensure_region() {
    if (caps_.rows <= kRows || region_set_) return;
    out_ += "\x1b[1;25r";  // also homes the cursor
    region_set_ = true;
    cursor_.known = false;
}

void TerminalView::enter() {
    if (entered_) return;
    out_ += kEnterAlternateScreen;
    entered_ = true;
}

void TerminalView::paint_all() {
    enter();
    if (region_set_) out_ += "\x1b[r";
    region_set_ = false;
    ensure_region();
    paint_cells();
}

// Clears the terminal to grey on black and draws every cell of the model that is not a blank in
// those colours; the alternate screen and the scroll region are in force.
void TerminalView::paint_cells() {
    hidden_ = view_rows() < kRows ? choose_hidden(model_) : 0;
    colours_.assume(Colours::kUnknown);
    colours_.set(kDefaultAttr);  // the erase fills with black: the blanks need no drawing
    out_ += "\x1b[2J";
    cursor_.known = false;
    notice_shown_ = false;
    painted_ = true;
    draw_cells(Area{1, 1, kCols, kRows}, [](int) { return true; },
               [this](int r, int c) { return !(model_.at(r, c) == Cell{}); });
}

void TerminalView::show_notice() {
    enter();
    if (region_set_) out_ += "\x1b[r";
    region_set_ = false;
    if (cursor_hidden_) out_ += "\x1b[?25h";
    cursor_hidden_ = false;
    out_ += "\x1b[0m\x1b[2J\x1b[H";  // the notice is the terminal's own text, not the picture
    const std::string text = notice_text(caps_.cols, caps_.rows);
    int row = 1;
    for (size_t i = 0; i < text.size() && row <= caps_.rows; ++row) {
        size_t end = std::min(text.find('\n', i), text.size());
        if (row > 1) out_.commit(put_cup(out_.room(16), Pos{row, 1}));
        out_ += std::string_view(text).substr(i, end - i);
        i = end + 1;
    }
    colours_.assume(Colours::kUnknown);
    cursor_.known = false;
    notice_shown_ = true;
}

// The cells of a row from one column to another, from the model: each run of one attribute
// after its colours, in one stretch of the buffer.
void TerminalView::put_cells(int row, int from, int to) {
    move_to(row, from);
    const Cell* cell = &model_.at(row, from);
    const Cell* const end = cell + (to - from + 1);
    out_.room(size_t(end - cell) * (kMaxUtf8 + Colours::kMaxSgr) + 1);  // nothing below grows the buffer
    while (cell != end) {
        const uint8_t attr = cell->attr;
        colours_.set(attr);
        char* o = out_.room(0);
        do o = glyphs_.encode(o, (cell++)->ch);
        while (cell != end && cell->attr == attr);
        out_.commit(o);
    }
    cursor_.pos = Pos{row, to + 1};
}

// Draws every cell of the area for which needs(row, col) holds, row by row, in the rows for
// which row_needs(row) holds; short gaps on a row are bridged by drawing the cells between, which is
// cheaper than positioning.
template <class RowNeedsDrawing, class NeedsDrawing>
void TerminalView::draw_cells(Area area, RowNeedsDrawing&& row_needs, NeedsDrawing&& needs) {
    for (int r = area.top; r <= area.bottom; ++r) {
        if (r == hidden_ || !row_needs(r)) continue;
        for (int c = area.left; c <= area.right; ++c) {
            if (!needs(r, c)) continue;
            int from = c, to = c;  // a run of cells to draw, gaps of up to three bridged
            if (cursor_.known && cursor_.pos.row == r && cursor_.pos.col < c && c - cursor_.pos.col <= 3)
                from = cursor_.pos.col;
            for (int k = c + 1; k <= area.right && k - to <= 4; ++k)
                if (needs(r, k)) to = k;
            put_cells(r, from, to);
            c = to;
        }
    }
}


// The stream's attribute and the model's cursor; a cursor in the row left out is hidden.
void TerminalView::sync_terminal() {
    colours_.set(model_.attr);
    if (model_.cursor.row == hidden_) {
        if (!cursor_hidden_) out_ += "\x1b[?25l";
        cursor_hidden_ = true;
        return;
    }
    if (cursor_hidden_) out_ += "\x1b[?25h";
    cursor_hidden_ = false;
    move_to(model_.cursor.row, model_.cursor.col);
}

// ---------------------------------------------------------------- console changes and size

void TerminalView::begin_change(Area area) {
    changing_ = area;
    if (ensure_painted()) std::memcpy(before_, model_.cells, sizeof before_);
}

// The changed cells are drawn; when that took more bytes than a repaint could, a repaint is
// tried as well and the shorter kept: a pop-up closed over a nearly blank page.
void TerminalView::end_change(bool bell) {
    if (!painted_) return;
    if (hidden_ && choose_hidden(model_) != hidden_) {
        paint_all();
    } else {
        const size_t mark = out_.size();
        const TerminalState before = terminal_state();
        const Area& a = changing_;
        const size_t width = size_t(std::max(a.right - a.left + 1, 0)) * sizeof(Cell);
        draw_cells(
            a, [&](int r) { return std::memcmp(&model_.at(r, a.left), &before_[r - 1][a.left - 1], width) != 0; },
            [this](int r, int c) { return !(model_.at(r, c) == before_[r - 1][c - 1]); });
        const size_t drawn = out_.size() - mark;
        if (repaint_shorter_than(drawn)) {
            const TerminalState changed = terminal_state();
            return_to(before);
            paint_cells();
            if (out_.size() - mark - drawn < drawn) {
                out_.erase(mark, drawn);
            } else {
                out_.truncate(mark + drawn);
                return_to(changed);
            }
        }
    }
    sync_terminal();  // the stream's attribute and the shared cursor
    if (bell) out_ += '\a';
}

// Whether a repaint could take fewer bytes than this: it takes ESC [ 0 ; 37 ; 40 m ESC [ 2 J at
// the least, the glyph of each cell that is not a blank in grey on black, and four bytes or more
// for each change of colours between them.
bool TerminalView::repaint_shorter_than(size_t bytes) const {
    static constexpr Cell kBlanks[4] = {};
    size_t n = 14;
    uint8_t attr = kDefaultAttr;
    for (int r = 1; r <= kRows && n < bytes; ++r) {
        if (r == hidden_) continue;
        for (int c = 0; c < kCols; c += 4) {
            const Cell* four = &model_.cells[r - 1][c];
            if (std::memcmp(four, kBlanks, sizeof kBlanks) == 0) continue;
            for (int k = 0; k < 4; ++k)
                if (!(four[k] == Cell{})) {
                    n += glyphs_.size(four[k].ch) + (four[k].attr == attr ? 0 : 4);
                    attr = four[k].attr;
                }
        }
    }
    return n < bytes;
}

TerminalView::TerminalState TerminalView::terminal_state() const {
    return {cursor_, colours_.pen(), entered_, painted_, notice_shown_, region_set_, cursor_hidden_, hidden_};
}

void TerminalView::return_to(const TerminalState& s) {
    cursor_ = s.cursor;
    colours_.assume(s.pen);
    entered_ = s.entered;
    painted_ = s.painted;
    notice_shown_ = s.notice;
    region_set_ = s.region;
    cursor_hidden_ = s.cursor_hidden;
    hidden_ = s.hidden;
}

bool TerminalView::too_small() const { return caps_.cols < kCols || caps_.rows < kMinRows; }

void TerminalView::resized(int cols, int rows) {
    caps_.cols = cols;
    caps_.rows = rows;
    repaint();
}

// After a stop. One that gave the terminal back left the alternate screen: it is entered again.
// Entering it again while on it would save the cursor anew, and the shell's would be lost.
void TerminalView::redraw(bool given_back) {
    if (given_back) entered_ = false;
    region_set_ = false;
    cursor_hidden_ = false;
    repaint();
}

void TerminalView::repaint() {
    painted_ = false;
    notice_shown_ = false;
    if (ensure_painted()) sync_terminal();
}

void TerminalView::finish() {
    if (!entered_) return;
    out_ += give_back_bytes();
    entered_ = painted_ = notice_shown_ = region_set_ = cursor_hidden_ = false;
    cursor_.known = false;
    colours_.assume(Colours::kUnknown);
}

}  // namespace screen
