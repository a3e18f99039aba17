#include "screen/terminal_view.h"

#include <algorithm>
#include <cstring>

#include "screen/cp437.h"

namespace console {
namespace {

// The VGA text-mode palette (brown 0xAA5500 for colour 6), used with true colour.
constexpr uint32_t kVga[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

int digits(int v) { return v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5; }

// A whole number 0-99999 in decimal.
char* put_num(char* o, int v) {
    o += digits(v);
    char* e = o;
    do *--e = char('0' + v % 10); while (v /= 10);
    return o;
}

// A short control sequence built on the stack.
struct Seq {
    char b[24];
    int n = 0;
    Seq& add(const char* s) {
        while (*s) b[n++] = *s++;
        return *this;
    }
    Seq& num(int v) {
        n = int(put_num(b + n, v) - b);
        return *this;
    }
    std::string_view view() const { return {b, size_t(n)}; }
};

void append_num(std::string& out, int v) {
    Seq s;
    s.num(v);
    out.append(s.b, s.n);
}

// Cursor position: ESC [ row ; col H, leaving out what is 1.
int cup_size(Pos p) {
    return 3 + (p.row != 1 || p.col != 1 ? digits(p.row) : 0) + (p.col != 1 ? 1 + digits(p.col) : 0);
}

char* put_cup(char* o, Pos p) {
    *o++ = '\x1b';
    *o++ = '[';
    if (p.row != 1 || p.col != 1) o = put_num(o, p.row);
    if (p.col != 1) *o++ = ';', o = put_num(o, p.col);
    *o++ = 'H';
    return o;
}

Seq cup(Pos p) {
    Seq s;
    s.n = int(put_cup(s.b, p) - s.b);
    return s;
}

// A relative move: CR, CR LF, or ESC [ n final (n left out when 1), after CR when cr is set.
struct Move {
    int n = 0;
    char final = 0;  // 0: none
    bool cr = false;
    bool control() const { return final == '\r' || final == '\n'; }
    int size() const { return cr + (control() ? 1 : 3 + (n != 1 ? digits(n) : 0)); }
    char* put(char* o) const {
        if (cr) *o++ = '\r';
        if (control()) {
            *o++ = final;
            return o;
        }
        *o++ = '\x1b';
        *o++ = '[';
        if (n != 1) o = put_num(o, n);
        *o++ = final;
        return o;
    }
};

// For a PC font, glyph bytes go out as they are, but for control bytes a terminal would act on.
char raw_glyph(uint8_t ch) {
    if ((ch >= 0x20 && ch != 0x7F) || ch == 0x04 || ch == 0x0F || ch == 0x1F) return char(ch);
    return ch == 0 ? ' ' : '?';
}

// A row that shows nothing: blanks (space, NUL, no-break space) on black.
bool blank_row(const ScreenModel& m, int row) {
    for (int c = 1; c <= kCols; ++c) {
        const Cell& cell = m.at(row, c);
        if ((cell.ch != ' ' && cell.ch != 0 && cell.ch != 0xFF) || (cell.attr & 0x70)) return false;
    }
    return true;
}

// Glyphs eight at a time from k for as long as they are plain ASCII (0x20-0x7E), which every
// charset here shows as itself and which holds no byte that ends a run.
[[gnu::always_inline]] inline char* put_ascii(char* o, Cell* cell, const char* p, size_t n, uint8_t attr, size_t& k) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
        const uint64_t attrs = uint64_t(attr) * 0x0100010001000100u;
        // Four bytes as four cells: each byte low, the attribute high.
        auto cells = [attrs](uint64_t x) {
            x = (x | x << 16) & 0x0000FFFF0000FFFFu;
            return ((x | x << 8) & 0x00FF00FF00FF00FFu) | attrs;
        };
        for (; n - k >= 8; k += 8, o += 8) {
            uint64_t w;
            std::memcpy(&w, p + k, sizeof w);
            if (((w | (w - ones * 0x20) | (w + ones)) & highs) != 0) break;
            const uint64_t lo = cells(w & 0xFFFFFFFFu), hi = cells(w >> 32);
            std::memcpy(static_cast<void*>(cell + k), &lo, sizeof lo);
            std::memcpy(static_cast<void*>(cell + k + 4), &hi, sizeof hi);
            std::memcpy(o, &w, sizeof w);
        }
    }
    return o;
}

constexpr char kEnter[] = "\x1b[?1049h";  // the alternate screen, the shell's cursor saved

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

void OutputBuffer::grow(size_t n) {
    const size_t cap = std::max(cap_ * 2, size_ + n);
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (size_) std::memcpy(bigger.get(), buf_.get(), size_);
    buf_ = std::move(bigger);
    cap_ = cap;
}

TerminalView::TerminalView(ScreenModel& model, const TermCaps& caps) : model_(model), caps_(caps) {
    for (int b = 0; b < 256; ++b) {
        char* g = glyphs_[b].bytes;
        char* end = g;
        if (caps_.utf8) end = put_utf8(g, uint8_t(b));
        else *end++ = caps_.eight_bit ? char(caps_.charset[b]) : raw_glyph(uint8_t(b));
        g[3] = char(end - g);
        if (b >= 0x20 && b < 0x7F) ascii_as_is_ = ascii_as_is_ && g[3] == 1 && g[0] == char(b);
    }
    // The SGR parameters of each colour: 30-37 and 90-97 (40-47), or 38;2;r;g;b (48;2;r;g;b).
    auto code = [this](int base, int c) {
        Seq s;
        if (caps_.truecolor) {
            s.num(base + 8).add(";2");
            for (int shift : {16, 8, 0}) s.add(";").num(int(kVga[c] >> shift & 0xFF));
        } else {
            s.num((c & 8 ? base + 60 : base) + kPcAnsiColour[c & 7]);
        }
        ColourCode k{};
        std::memcpy(k.bytes, s.b, size_t(s.n));
        k.size = uint8_t(s.n);
        return k;
    };
    for (int c = 0; c < 16; ++c) fg_[c] = code(30, c);
    for (int c = 0; c < 8; ++c) bg_[c] = code(40, c);
}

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
// put_glyph would leave them, with the terminal's cursor brought there and following along.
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
    set_attr(attr);
    // The glyphs that stay on this row (up to column 79) go out in one go.
    const size_t most = std::min(size_t(end - p), size_t(kCols - col));
    char* o = out_.room(most * kMaxUtf8 + 8);
    Cell* const cell = &model_.at(row, col);
    size_t k = 0;
    // A few one by one (the runs of art are short), then as many eights of plain ASCII as
    // there are, and so on.
    for (size_t few = 4;; few = 8) {
        const size_t stop = std::min(most, k + few);
        for (; k < stop; ++k) {
            const uint8_t b = uint8_t(p[k]);
            if (Parser::ends_run(b)) break;
            cell[k] = Cell{b, attr};
            o = put_glyph(o, b);
        }
        if (k != stop || k == most) break;
        if (ascii_as_is_) o = put_ascii(o, cell, p, most, attr, k);
    }
    out_.commit(o);
    model_.cursor.col = col + int(k);
    term_pos_.col = col + int(k);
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
            set_attr(model_.attr);   // the terminal erases in its current colours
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
    set_attr(model_.attr);
    out_.commit(put_glyph(out_.room(kMaxUtf8 + 1), ch));
    model_.put_glyph(ch);
    term_pos_.row = row;
    term_pos_.col = col + 1;  // col 81: wrap pending (or past column 80)
    if (col == kCols && row == kRows) scroll_terminal();
}

void TerminalView::render_line_feed(const Action& a) {
    if (model_.cursor.row == kRows) {
        if (!term_pos_known_ || term_pos_.row != kRows) move_to(kRows, 1);
        scroll_terminal();
    }
    model_.apply(a);  // a line feed above row 25 is only a move: move_to does it
}

// The terminal cursor is on its row 25 (24): scroll the view's rows, the new row blank in the
// default colours.
void TerminalView::scroll_terminal() {
    out_ += '\r';
    set_attr(kDefaultAttr);
    out_ += '\n';
    term_pos_ = Pos{kRows, 1};
    term_pos_known_ = true;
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
    term_pos_known_ = false;
}

void TerminalView::enter() {
    if (entered_) return;
    out_ += kEnter;
    entered_ = true;
}

void TerminalView::paint_all() {
    enter();
    if (region_set_) out_ += "\x1b[r";
    region_set_ = false;
    ensure_region();
    paint_cells();
}

// Clears the terminal and draws every cell of the model that is not a blank in the default
// colours; the alternate screen and the scroll region are in force.
void TerminalView::paint_cells() {
    hidden_ = view_rows() < kRows ? choose_hidden(model_) : 0;
    out_ += "\x1b[0m\x1b[2J";
    term_attr_ = kDefaultAttr;
    term_pos_known_ = false;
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
    out_ += "\x1b[0m\x1b[2J\x1b[H";
    const std::string text = notice_text(caps_.cols, caps_.rows);
    int row = 1;
    for (size_t i = 0; i < text.size() && row <= caps_.rows; ++row) {
        size_t end = std::min(text.find('\n', i), text.size());
        if (row > 1) out_ += cup(Pos{row, 1}).view();
        out_ += std::string_view(text).substr(i, end - i);
        i = end + 1;
    }
    term_attr_ = kDefaultAttr;
    term_pos_known_ = false;
    notice_shown_ = true;
}

// The cells of a row from one column to another, from the model: each run of one attribute
// after its colours, in one stretch of the buffer.
void TerminalView::put_cells(int row, int from, int to) {
    move_to(row, from);
    const Cell* cell = &model_.at(row, from);
    const Cell* const end = cell + (to - from + 1);
    out_.room(size_t(end - cell) * (kMaxUtf8 + kMaxSgr) + 1);  // nothing below grows the buffer
    while (cell != end) {
        const uint8_t attr = cell->attr;
        set_attr(attr);
        char* o = out_.room(0);
        do o = put_glyph(o, (cell++)->ch);
        while (cell != end && cell->attr == attr);
        out_.commit(o);
    }
    term_pos_ = Pos{row, to + 1};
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
            if (term_pos_known_ && term_pos_.row == r && term_pos_.col < c && c - term_pos_.col <= 3)
                from = term_pos_.col;
            for (int k = c + 1; k <= area.right && k - to <= 4; ++k)
                if (needs(r, k)) to = k;
            put_cells(r, from, to);
            c = to;
        }
    }
}


// Moves the terminal cursor to model cell (row, col) by the shortest exact means: relative moves
// only from a known cell, and from column 81 only CR or absolute positioning. Rows are counted
// on the terminal, which may leave one model row out.
void TerminalView::move_cursor(int row, int col) {
    const Pos p{shown_row(row), col};
    char* o = out_.room(16);
    Move rel;  // the best relative move, if any: CR and LF are shorter than any sequence
    if (term_pos_known_) {
        const Pos t{shown_row(term_pos_.row), term_pos_.col};
        if (t.row == p.row) {
            if (p.col == 1) rel = {0, '\r'};
            else if (t.col > kCols) rel = {p.col - 1, 'C', true};
            else if (p.col > t.col) rel = {p.col - t.col, 'C'};
            else rel = {t.col - p.col, 'D'};
        } else if (p.col == 1 && p.row == t.row + 1) {
            rel = {0, '\n', true};  // t is above the view's last row: no scroll
        } else if (p.col == t.col) {
            rel = p.row > t.row ? Move{p.row - t.row, 'B'} : Move{t.row - p.row, 'A'};
        }
    }
    out_.commit(rel.final && rel.size() < cup_size(p) ? rel.put(o) : put_cup(o, p));
    term_pos_ = Pos{row, col};
    term_pos_known_ = true;
}

void TerminalView::move_right(int n) {
    out_.commit(Move{n, 'C'}.put(out_.room(16)));
    term_pos_.col += n;
}

// SGR for an attribute: 0x07 as the terminal's default colours, every other attribute with
// explicit colours (bright forms 90-97 for 8-15, or the exact VGA palette), only the changed
// parts when the terminal's attribute is known. A change made once is remembered: pictures
// go back and forth between a few pairs of colours.
void TerminalView::put_attr(uint8_t a) {
    const uint32_t key = uint32_t(term_attr_ + 1) << 8 | a;
    SgrMemo& m = sgr_memo_[(key * 0x9E3779B1u) >> (32 - kSgrMemoBits)];
    char* const o = out_.room(kMaxSgr);
    if (m.key == key) {
        std::memcpy(o, m.bytes, sizeof m.bytes);
        out_.commit(o + m.size);
    } else {
        char* const e = put_sgr(o, a);
        if (size_t(e - o) <= sizeof m.bytes) {
            m.key = key;
            m.size = uint8_t(e - o);
            std::memcpy(m.bytes, o, m.size);
        }
        out_.commit(e);
    }
    term_attr_ = a;
}

char* TerminalView::put_sgr(char* o, uint8_t a) const {
    if (a == kDefaultAttr) {
        std::memcpy(o, "\x1b[0m", 4);
        return o + 4;
    }
    // From the reset state blink is off and both colours must be given.
    const bool full = term_attr_ < 0 || term_attr_ == kDefaultAttr;
    const int diff = full ? 0x7F | (a & 0x80) : (a ^ term_attr_);
    *o++ = '\x1b';
    *o++ = '[';
    const char* const params = o;
    if (term_attr_ < 0) *o++ = '0';
    if (diff & 0x80) {
        if (o != params) *o++ = ';';
        if (!(a & 0x80)) *o++ = '2';
        *o++ = '5';
    }
    auto colour = [&o, params](const ColourCode& c) {
        if (o != params) *o++ = ';';
        std::memcpy(o, c.bytes, sizeof c.bytes);
        o += c.size;
    };
    if (diff & 0x0F) colour(fg_[a & 0x0F]);
    if (diff & 0x70) colour(bg_[(a >> 4) & 7]);
    *o++ = 'm';
    return o;
}

// The stream's attribute and the model's cursor; a cursor in the row left out is hidden.
void TerminalView::sync_terminal() {
    set_attr(model_.attr);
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
        const Shown before = shown();
        const Area& a = changing_;
        const size_t width = size_t(std::max(a.right - a.left + 1, 0)) * sizeof(Cell);
        draw_cells(
            a, [&](int r) { return std::memcmp(&model_.at(r, a.left), &before_[r - 1][a.left - 1], width) != 0; },
            [this](int r, int c) { return !(model_.at(r, c) == before_[r - 1][c - 1]); });
        const size_t drawn = out_.size() - mark;
        if (repaint_shorter_than(drawn)) {
            const Shown changed = shown();
            set_shown(before);
            paint_cells();
            if (out_.size() - mark - drawn < drawn) {
                out_.erase(mark, drawn);
            } else {
                out_.truncate(mark + drawn);
                set_shown(changed);
            }
        }
    }
    sync_terminal();  // the stream's attribute and the shared cursor
    if (bell) out_ += '\a';
}

// Whether a repaint could take fewer bytes than this: it takes ESC [ 0 m ESC [ 2 J, the glyph of
// each cell that is not a blank in the default colours, and four bytes or more for each change
// of colours between them.
bool TerminalView::repaint_shorter_than(size_t bytes) const {
    static constexpr Cell kBlanks[4] = {};
    size_t n = 8;
    uint8_t attr = kDefaultAttr;
    for (int r = 1; r <= kRows && n < bytes; ++r) {
        if (r == hidden_) continue;
        for (int c = 0; c < kCols; c += 4) {
            const Cell* four = &model_.cells[r - 1][c];
            if (std::memcmp(four, kBlanks, sizeof kBlanks) == 0) continue;
            for (int k = 0; k < 4; ++k)
                if (!(four[k] == Cell{})) {
                    n += uint8_t(glyphs_[four[k].ch].bytes[3]) + (four[k].attr == attr ? 0 : 4);
                    attr = four[k].attr;
                }
        }
    }
    return n < bytes;
}

TerminalView::Shown TerminalView::shown() const {
    return {term_pos_, term_pos_known_, term_attr_, entered_, painted_, notice_shown_, region_set_, cursor_hidden_, hidden_};
}

void TerminalView::set_shown(const Shown& s) {
    term_pos_ = s.pos;
    term_pos_known_ = s.pos_known;
    term_attr_ = s.attr;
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

// After a stop, which gave the terminal back: the alternate screen is entered again.
void TerminalView::redraw() {
    entered_ = false;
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
    term_pos_known_ = false;
    term_attr_ = kDefaultAttr;
}

}  // namespace console
