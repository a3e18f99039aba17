#include "console/display.h"

#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/cp437.h"

namespace console {
namespace {

constexpr size_t kBlock = 512;  // off a terminal the stream goes out in blocks of this size


// The VGA text-mode palette (brown 0xAA5500 for colour 6), used with true colour.
constexpr uint32_t kVga[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// A short control sequence built on the stack.
struct Seq {
    char b[24];
    int n = 0;
    Seq& add(const char* s) {
        while (*s) b[n++] = *s++;
        return *this;
    }
    Seq& add(const Seq& o) {
        for (int i = 0; i < o.n; ++i) b[n++] = o.b[i];
        return *this;
    }
    Seq& num(int v) {
        char d[8];
        int k = 0;
        do d[k++] = char('0' + v % 10); while (v /= 10);
        while (k) b[n++] = d[--k];
        return *this;
    }
};

void append_num(std::string& out, int v) {
    Seq s;
    s.num(v);
    out.append(s.b, s.n);
}

Seq cup(Pos p) {
    Seq s;
    s.add("\x1b[");
    if (p.row != 1 || p.col != 1) s.num(p.row);
    if (p.col != 1) s.add(";").num(p.col);
    return s.add("H");
}

Seq rel(int n, const char* final) {
    Seq s;
    s.add("\x1b[");
    if (n != 1) s.num(n);
    return s.add(final);
}

bool mentions_utf8(const char* s) {
    for (; *s; ++s)
        if (strncasecmp(s, "utf-8", 5) == 0 || strncasecmp(s, "utf8", 4) == 0) return true;
    return false;
}

// Off UTF-8, glyph bytes go out as they are, but for control bytes a terminal would act on.
char raw_glyph(uint8_t ch) {
    if ((ch >= 0x20 && ch != 0x7F) || ch == 0x04 || ch == 0x0F || ch == 0x1F) return char(ch);
    return ch == 0 ? ' ' : '?';
}

}  // namespace

// ---------------------------------------------------------------- capabilities

TermCaps TermCaps::detect(int fd) {
    TermCaps c;
    c.tty = isatty(fd) == 1;
    struct stat st{};
    c.file = !c.tty && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {  // the first one set decides, as for setlocale
            c.utf8 = mentions_utf8(v);
            break;
        }
    }
    const char* ct = std::getenv("COLORTERM");
    c.truecolor = ct && (strcasecmp(ct, "truecolor") == 0 || strcasecmp(ct, "24bit") == 0);
    winsize ws{};
    if (c.tty && ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        c.cols = ws.ws_col;
        c.rows = ws.ws_row;
    }
    return c;
}

// ---------------------------------------------------------------- terminal stream

Display::Display(Sink& sink, TermCaps caps) : sink_(sink), caps_(caps) {
    out_.reserve(1 << 16);
}

// The sink must still be alive here, since finish writes out whatever is pending.
Display::~Display() { finish(); }

void Display::write_screen(std::string_view screen) {
    stream(screen);
    stream("\n");
    end_write();
}

void Display::write_text(std::string_view text) {
    stream(text);
    end_write();
}

void Display::stream(std::string_view bytes) {
    if (!caps_.tty) return stream_to_file(bytes);
    if (!ensure_painted()) {  // too small: keep the model only
        parser_.feed(bytes, [this](const Action& a) { model_.apply(a); });
        return;
    }
    for (size_t i = 0; i < bytes.size();) {
        if (parser_.in_ground()) {  // the common case: a run of plain glyphs
            size_t n = glyph_run(bytes.substr(i));
            if (n) {
                render_glyphs(bytes.substr(i, n));
                i += n;
                continue;
            }
        }
        if (parser_.step(uint8_t(bytes[i++]))) render(parser_.action());
    }
}

// How many bytes from the start are glyphs to the parser in its ground state.
size_t Display::glyph_run(std::string_view bytes) {
    size_t n = 0;
    while (n < bytes.size() && bytes[n] != '\x1b' && bytes[n] != '\n' && bytes[n] != '\r') ++n;
    return n;
}

// Glyphs in one attribute: the cells and the cursor as put_glyph would leave them, with the
// terminal's cursor following along; column 80 and anything unusual take the general path.
void Display::render_glyphs(std::string_view run) {
    size_t i = 0;
    while (i < run.size()) {
        Pos& cur = model_.cursor;
        if (cur.col >= kCols || !term_pos_known_ || term_pos_ != cur) {
            Action a;
            a.kind = Action::Glyph;
            a.byte = uint8_t(run[i++]);
            render_glyph(a);
            continue;
        }
        // The glyphs that stay on this row (up to column 79) go out in one go.
        const size_t n = std::min(run.size() - i, size_t(kCols - cur.col));
        set_attr(model_.attr);
        Cell* cell = &model_.at(cur.row, cur.col);
        const size_t old = out_.size();
        out_.resize(old + n * kMaxUtf8);
        char* o = out_.data() + old;
        for (size_t k = 0; k < n; ++k) {
            const uint8_t b = uint8_t(run[i + k]);
            cell[k] = Cell{b, model_.attr};
            if (caps_.utf8) o = put_utf8(o, b);
            else *o++ = raw_glyph(b);
        }
        out_.resize(size_t(o - out_.data()));
        cur.col += int(n);
        term_pos_.col += int(n);
        i += n;
    }
}

void Display::stream_to_file(std::string_view bytes) {
    parser_.feed(bytes, [this](const Action& a) { model_.apply(a); });
    for (char b : bytes) {
        if (b == '\n') out_ += '\r';
        out_ += b;
    }
}

void Display::end_write() {
    if (!caps_.tty) {
        if (caps_.file) flush_blocks();
        else if (!hold_) flush_terminal();
        return;
    }
    if (painted_) sync_terminal();
    if (!hold_) flush_terminal();
}

// Before a key wait. A pipe or socket leads to a caller's terminal: the Screen must be on it.
void Display::flush() {
    if (caps_.tty || !caps_.file) flush_terminal();
}

// Writes whole blocks only: of 1300 bytes, two blocks of 512 go out and 276 stay until more arrive
// or finish writes them.
void Display::flush_blocks() {
    size_t off = 0;
    for (; out_.size() - off >= kBlock; off += kBlock) sink_.write(out_.data() + off, kBlock);
    out_.erase(0, off);
}

void Display::finish() {
    if (!caps_.tty) {
        if (!out_.empty()) sink_.write(out_.data(), out_.size());
        out_.clear();
        return;
    }
    if (!region_set_) return flush_terminal();
    out_ += "\x1b[r";  // the whole terminal scrolls again; the cursor went home
    region_set_ = false;
    term_pos_known_ = false;
    if (painted_) sync_terminal();
    flush_terminal();
}

// One parsed action of the stream: the model takes it, the terminal gets what brings it about.
void Display::render(const Action& a) {
    switch (a.kind) {
    case Action::Glyph: return render_glyph(a);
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

// Row and column are read one by one: copying the Pos whole right after the model wrote its
// fields stalls the store buffer on every glyph.
void Display::render_glyph(const Action& a) {
    const int row = model_.cursor.row, col = model_.cursor.col;
    move_to(row, col);
    set_attr(model_.attr);
    put_glyph_bytes(a.byte);
    model_.apply(a);
    term_pos_.row = row;
    term_pos_.col = col + 1;  // col 81: wrap pending (or past column 80)
    if (col == kCols && row == kRows) scroll_terminal();
}

void Display::render_line_feed(const Action& a) {
    if (model_.cursor.row == kRows) {
        if (!term_pos_known_ || term_pos_.row != kRows) move_to(kRows, 1);
        scroll_terminal();
    }
    model_.apply(a);  // a line feed above row 25 is only a move: move_to does it
}

// The terminal cursor is on row 25: scroll rows 1-25, the new row blank in the default colours.
void Display::scroll_terminal() {
    out_ += '\r';
    set_attr(kDefaultAttr);
    out_ += '\n';
    term_pos_ = Pos{kRows, 1};
    term_pos_known_ = true;
}

// ---------------------------------------------------------------- terminal output

bool Display::ensure_painted() {
    if (painted_) {
        ensure_region();
        return true;
    }
    if (too_small()) {
        if (!notice_shown_) show_notice();
        return false;
    }
    paint_all();
    painted_ = true;
    return true;
}

void Display::ensure_region() {
    if (caps_.rows <= kRows || region_set_) return;
    out_ += "\x1b[1;25r";  // also homes the cursor
    region_set_ = true;
    term_pos_known_ = false;
}

void Display::paint_all() {
    if (region_set_) out_ += "\x1b[r";
    region_set_ = false;
    ensure_region();
    out_ += "\x1b[0m\x1b[2J";
    term_attr_ = kDefaultAttr;
    term_pos_known_ = false;
    notice_shown_ = false;
    draw_cells([this](int r, int c) { return !(model_.at(r, c) == Cell{}); });
}

void Display::show_notice() {
    if (region_set_) out_ += "\x1b[r";
    region_set_ = false;
    out_ += "\x1b[0m\x1b[2J\x1b[H";
    out_ += "Quillrest Magazine needs a terminal of at least 80 columns and 25 rows (this one is ";
    append_num(out_, caps_.cols);
    out_ += 'x';
    append_num(out_, caps_.rows);
    out_ += ").";
    term_attr_ = kDefaultAttr;
    term_pos_known_ = false;
    notice_shown_ = true;
}

// Draws every cell for which needs(row, col) holds, row by row; short gaps on a row are
// bridged by drawing the cells between, which is cheaper than positioning.
template <class NeedsDrawing>
void Display::draw_cells(NeedsDrawing&& needs) {
    for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
            if (!needs(r, c)) continue;
            if (term_pos_known_ && term_pos_.row == r && term_pos_.col < c && c - term_pos_.col <= 3)
                for (int k = term_pos_.col; k < c; ++k) put_cell(r, k);
            put_cell(r, c);
        }
    }
}

void Display::put_cell(int row, int col) {
    const Cell& cell = model_.at(row, col);
    move_to(row, col);
    set_attr(cell.attr);
    put_glyph_bytes(cell.ch);
    term_pos_ = Pos{row, col + 1};
}

void Display::put_glyph_bytes(uint8_t ch) {
    if (caps_.utf8) append_utf8(out_, ch);
    else out_ += raw_glyph(ch);
}

// Moves the terminal cursor to p (inside 80x25) by the shortest exact means: relative moves
// only from a known cell, and from column 81 only CR or absolute positioning.
void Display::move_to(int row, int col) {
    if (term_pos_known_ && term_pos_.row == row && term_pos_.col == col) return;
    const Pos p{row, col};
    Seq best = cup(p);
    auto consider = [&best](const Seq& s) {
        if (s.n < best.n) best = s;
    };
    if (term_pos_known_) {
        const Pos t = term_pos_;
        if (t.row == p.row) {
            if (p.col == 1) consider(Seq{}.add("\r"));
            else if (t.col > kCols) consider(Seq{}.add("\r").add(rel(p.col - 1, "C")));
            else if (p.col > t.col) consider(rel(p.col - t.col, "C"));
            else consider(rel(t.col - p.col, "D"));
        } else if (p.col == 1 && p.row == t.row + 1) {
            consider(Seq{}.add("\r\n"));  // t.row < 25: no scroll
        } else if (p.col == t.col) {
            consider(p.row > t.row ? rel(p.row - t.row, "B") : rel(t.row - p.row, "A"));
        }
    }
    out_.append(best.b, best.n);
    term_pos_ = p;
    term_pos_known_ = true;
}

// SGR for an attribute: 0x07 as the terminal's default colours, every other attribute with
// explicit colours (bright forms 90-97 for 8-15, or the exact VGA palette), only the changed
// parts when the terminal's attribute is known.
void Display::set_attr(uint8_t a) {
    if (term_attr_ == a) return;
    if (a == kDefaultAttr) {
        out_ += "\x1b[0m";
        term_attr_ = a;
        return;
    }
    // From the reset state blink is off and both colours must be given.
    const bool full = term_attr_ < 0 || term_attr_ == kDefaultAttr;
    const int diff = full ? 0x7F | (a & 0x80) : (a ^ term_attr_);
    bool first = true;
    auto sep = [&] {
        if (!first) out_ += ';';
        first = false;
    };
    auto colour = [&](int base, int c) {
        sep();
        if (caps_.truecolor) {
            append_num(out_, base + 8);
            out_ += ";2";
            for (int shift : {16, 8, 0}) {
                out_ += ';';
                append_num(out_, int(kVga[c] >> shift & 0xFF));
            }
        } else {
            append_num(out_, (c & 8 ? base + 60 : base) + kPcAnsiColour[c & 7]);
        }
    };
    out_ += "\x1b[";
    if (term_attr_ < 0) {
        sep();
        out_ += '0';
    }
    if (diff & 0x80) {
        sep();
        out_ += (a & 0x80) ? "5" : "25";
    }
    if (diff & 0x0F) colour(30, a & 0x0F);
    if (diff & 0x70) colour(40, (a >> 4) & 7);
    out_ += 'm';
    term_attr_ = a;
}

void Display::sync_terminal() {
    set_attr(model_.attr);
    move_to(model_.cursor.row, model_.cursor.col);
}

void Display::flush_terminal() {
    if (out_.empty()) return;
    sink_.write(out_.data(), out_.size());
    out_.clear();
}

bool Display::too_small() const {
    return caps_.tty && (caps_.cols < kCols || caps_.rows < kRows);
}

void Display::resized(int cols, int rows) {
    caps_.cols = cols;
    caps_.rows = rows;
    redraw();
}

void Display::redraw() {
    if (!caps_.tty) return;
    painted_ = false;
    notice_shown_ = false;
    if (ensure_painted()) sync_terminal();
    flush_terminal();
}

// ---------------------------------------------------------------- text-window console

template <class Op>
void Display::console_op(Op&& op) {
    const bool draw = caps_.tty && ensure_painted();
    if (draw) std::memcpy(before_, model_.cells, sizeof before_);
    op();
    if (draw) {
        draw_cells([this](int r, int c) { return !(model_.at(r, c) == before_[r - 1][c - 1]); });
        sync_terminal();  // the stream's attribute and the shared cursor
        if (bell_) out_ += '\a';
    }
    bell_ = false;
    if (caps_.tty && !hold_) flush_terminal();
}

bool Display::fits(int left, int top, int right, int bottom) const {
    return 1 <= left && left <= right && right <= kCols && 1 <= top && top <= bottom &&
           bottom <= kRows;
}

bool Display::set_window(int left, int top, int right, int bottom) {
    if (!fits(left, top, right, bottom)) return false;
    console_op([&] {
        win_left_ = left, win_top_ = top, win_right_ = right, win_bottom_ = bottom;
        model_.cursor = Pos{top, left};
    });
    return true;
}

// Keeps the background bits and takes the low four bits and bit 7 from c: 0x1E with c 0x04 gives
// 0x14.
void Display::set_text_color(uint8_t c) { text_attr_ = uint8_t((text_attr_ & 0x70) | (c & 0x8F)); }

void Display::set_text_background(uint8_t b) {
    // Only three background bits fit: b 4 turns 0x1E into 0x4E, while b 9 loses its high bit and
    // acts as 1, leaving bit 7 alone.
    text_attr_ = uint8_t((text_attr_ & 0x8F) | ((b << 4) & 0x70));
}

void Display::clear_window() {
    console_op([&] {
        for (int r = win_top_; r <= win_bottom_; ++r)
            for (int c = win_left_; c <= win_right_; ++c) model_.at(r, c) = Cell{' ', text_attr_};
        model_.cursor = Pos{win_top_, win_left_};
    });
}

void Display::write_string(std::string_view bytes) {
    console_op([&] { window_write(bytes); });
}

void Display::write_char(uint8_t b) {
    const char ch = char(b);
    write_string(std::string_view(&ch, 1));
}

// "%%" gives one percent sign, and a "%" before anything else is copied as it stands.
void Display::write_formatted(std::string_view format, std::string_view arg) {
    std::string text;
    text.reserve(format.size() + arg.size());
    bool arg_used = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            text += '%';
            ++i;
        } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            if (!arg_used) text.append(arg);  // one argument: a second "%s" has none
            arg_used = true;
            ++i;
        } else {
            text += format[i];
        }
    }
    write_string(text);
}

// The byte rules of the window; the cursor starts inside the window (moved there if the
// stream left it outside), so nothing outside the window is touched.
void Display::window_write(std::string_view bytes) {
    Pos& cur = model_.cursor;
    const Pos start = cur;
    cur.row = std::clamp(cur.row, win_top_, win_bottom_);
    cur.col = std::clamp(cur.col, win_left_, win_right_);
    for (unsigned char b : bytes) {
        switch (b) {
        case 0x07:
            bell_ = true;
            cur = start;
            return;
        case 0x08:
            if (cur.col > win_left_) --cur.col;
            break;
        case 0x0A: ++cur.row; break;
        case 0x0D: cur.col = win_left_; break;
        default:
            model_.at(cur.row, cur.col) = Cell{b, text_attr_};
            ++cur.col;
        }
        if (cur.col > win_right_) {
            cur.col = win_left_;
            ++cur.row;
        }
        if (cur.row > win_bottom_) {
            scroll_window();
            cur.row = win_bottom_;
        }
    }
}

void Display::scroll_window() {
    const int width = win_right_ - win_left_ + 1;
    // Going from the top down, each row is copied before it is overwritten. A window of one row is
    // just blanked.
    for (int r = win_top_; r < win_bottom_; ++r)
        std::memcpy(&model_.at(r, win_left_), &model_.at(r + 1, win_left_), sizeof(Cell) * width);
    for (int c = win_left_; c <= win_right_; ++c) model_.at(win_bottom_, c) = Cell{' ', text_attr_};
}

// Stores character then attribute, row by row, so the buffer needs two bytes per cell: 60 for 10
// columns by 3 rows. If the rectangle does not fit, the buffer is untouched.
bool Display::save_rect(int left, int top, int right, int bottom, uint8_t* buffer) const {
    if (!fits(left, top, right, bottom)) return false;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            *buffer++ = model_.at(r, c).ch;
            *buffer++ = model_.at(r, c).attr;
        }
    return true;
}

void Display::restore_rect(int left, int top, int right, int bottom, const uint8_t* buffer) {
    if (!fits(left, top, right, bottom)) return;
    console_op([&] {
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c, buffer += 2) model_.at(r, c) = Cell{buffer[0], buffer[1]};
    });
}

}  // namespace console
