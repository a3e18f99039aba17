/*
 * Checks what a byte stream puts on a terminal against the program's own screen model, with
 * libvterm playing the terminal. Bytes enter through feed(); libvterm's callbacks then record
 * cursor visibility, the alternate screen, scrolled-off lines and answers in the object, while
 * cells, pen and cursor are read back on request as one-based positions and PC colours. The
 * comparisons return an empty string on agreement and a description otherwise. screens_agree()
 * joins the two sides, feeding a Display's output to the emulator and comparing after each screen.
 */
#include "tests/support/vterm_screen.h"
#ifdef QUILL_HAVE_VTERM
#include <vterm.h>

#include <sstream>

#include "screen/cp437.h"
#include "screen/display.h"

namespace testsupport {
namespace {

// ANSI numbers red 1 and blue 4, the PC the other way round, so bits 0 and 2 trade places; green
// and the intensity bit stay put.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The VGA text-mode palette, PC colour order, kept here apart from the program's own copy.
constexpr uint32_t kVga[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Defaults are tested first because libvterm's default colours also carry an indexed or RGB value.
// Bright ANSI red, index 9, gives 8 | 4 = 12. An index of 16 or more, or an RGB value not exactly
// in kVga, gives -1, which equals no model colour and so shows up as a mismatch.
int pc_colour(const VTermColor& c, int default_colour) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return default_colour;
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        const int i = c.indexed.idx;
        return i < 16 ? (i & 8) | kAnsiToPc[i & 7] : -1;
    }
    const uint32_t rgb = uint32_t(c.rgb.red) << 16 | uint32_t(c.rgb.green) << 8 | c.rgb.blue;
    for (int k = 0; k < 16; ++k)
        if (kVga[k] == rgb) return k;
    return -1;
}

// Covers code points up to U+FFFF in one to three bytes: U+2588 becomes E2 96 88.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string describe(char32_t glyph, int fg, int bg, bool blink) {
    std::string s = "'";
    append_utf8(s, glyph);
    s += "' fg " + std::to_string(fg) + " bg " + std::to_string(bg) + (blink ? " blink" : "");
    return s;
}

}  // namespace

// Byte 0 counts as a space, matching cell(), which reports a never-written terminal cell as a
// space too.
char32_t shown_glyph(uint8_t ch) { return ch == 0 ? U' ' : screen::cp437_to_unicode(ch); }

namespace {

int on_settermprop(VTermProp prop, VTermValue* val, void* self) {
    return VtermScreen::on_prop_for_libvterm(int(prop), val, self);
}

// A line pushed off the top shares the property handler, marked by -1, which is no real property
// number; the value is null and must not be read in that case.
int on_pushline(int, const VTermScreenCell*, void* self) {
    return VtermScreen::on_prop_for_libvterm(-1, nullptr, self);
}

void on_output(const char* s, size_t len, void* self) {
    VtermScreen::on_output_for_libvterm(s, len, self);
}

// Filled by position, so the order must follow libvterm's struct: the fourth entry is the property
// change and the seventh the line pushed to scrollback.
const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, on_settermprop, nullptr, nullptr, on_pushline, nullptr,
};

}  // namespace

// libvterm keeps this pointer for its callbacks, so the object must stay at its address. The
// callbacks are installed before the reset so that the properties it sets are reported here.
VtermScreen::VtermScreen(int cols, int rows) : cols_(cols), rows_(rows) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    // Without this libvterm ignores requests for the alternate screen.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_output_set_callback(vt_, on_output, this);
    vterm_screen_reset(screen_, 1);
    // Keeps bold from turning colours 0 to 7 into 8 to 15, so a cell's colour is the one the
    // stream selected.
    vterm_state_set_bold_highbright(state_, 0);
}

int VtermScreen::on_prop_for_libvterm(int prop, const void* value, void* self) {
    auto* me = static_cast<VtermScreen*>(self);
    const auto* v = static_cast<const VTermValue*>(value);
    if (prop < 0) ++me->scrolled_off_;
    else if (prop == VTERM_PROP_CURSORVISIBLE) me->cursor_visible_ = v->boolean;
    else if (prop == VTERM_PROP_ALTSCREEN) me->alternate_ = v->boolean;
    return 1;
}

void VtermScreen::on_output_for_libvterm(const char* s, size_t len, void* self) {
    static_cast<VtermScreen*>(self)->answers_.append(s, len);
}

// Empties the store as it reads, so each answer is handed out once.
std::string VtermScreen::take_answers() {
    std::string a;
    a.swap(answers_);
    return a;
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

// An escape sequence may be split between calls, since libvterm keeps its parser state.
void VtermScreen::feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
}

void VtermScreen::resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows, cols);
}

// Row and column count from 1 here and from 0 in libvterm. Default colours read as 7 on 0, the
// same as if chosen outright; theme_colour keeps the distinction.
VtCell VtermScreen::cell(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    VtCell out;
    out.glyph = c.chars[0] ? char32_t(c.chars[0]) : U' ';
    out.fg = pc_colour(c.fg, 7);
    out.bg = pc_colour(c.bg, 0);
    out.theme_colour = VTERM_COLOR_IS_DEFAULT_FG(&c.fg) || VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
    out.blink = c.attrs.blink;
    out.bold = c.attrs.bold;
    return out;
}

screen::Pos VtermScreen::cursor() const {
    VTermPos p;
    vterm_state_get_cursorpos(state_, &p);
    return screen::Pos{p.row + 1, p.col + 1};
}

// The attributes the next written character would get, which no cell shows yet.
VtCell VtermScreen::pen() const {
    VTermValue v;
    VtCell out;
    vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &v);
    out.fg = pc_colour(v.color, 7);
    vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &v);
    out.bg = pc_colour(v.color, 0);
    vterm_state_get_penattr(state_, VTERM_ATTR_BLINK, &v);
    out.blink = v.boolean;
    vterm_state_get_penattr(state_, VTERM_ATTR_BOLD, &v);
    out.bold = v.boolean;
    return out;
}

// Both column ends are included; from_col past to_col gives an empty string.
std::string VtermScreen::row_text(int row, int from_col, int to_col) const {
    std::string s;
    for (int c = from_col; c <= to_col; ++c) append_utf8(s, cell(row, c).glyph);
    return s;
}

std::string agreement_diff(const screen::ScreenModel& model, const VtermScreen& vt,
                           int max_reported) {
    std::ostringstream out;
    int mismatches = 0;
    for (int r = 1; r <= screen::kRows; ++r)
        for (int c = 1; c <= screen::kCols; ++c) {
            const screen::Cell m = model.at(r, c);
            const VtCell v = vt.cell(r, c);
            const char32_t g = shown_glyph(m.ch);
            // Attribute 0x9E splits into foreground 14, background 1 and blink on, as bit 7 is
            // blink and not a bright background.
            const int fg = m.attr & 0x0F, bg = (m.attr >> 4) & 7;
            const bool blink = m.attr & 0x80;
            if (g == v.glyph && fg == v.fg && bg == v.bg && blink == v.blink) continue;
            // Counting goes on past the limit so that the closing line can give the full total.
            if (++mismatches <= max_reported)
                out << "row " << r << " col " << c << ": model " << describe(g, fg, bg, blink)
                    << ", terminal " << describe(v.glyph, v.fg, v.bg, v.blink) << "\n";
        }
    if (mismatches > max_reported) out << "(" << mismatches << " cells differ in all)\n";
    // A wrong pen leaves the current cells equal and would only spoil later text, so it is
    // compared separately.
    const VtCell pen = vt.pen();
    const int fg = model.attr & 0x0F, bg = (model.attr >> 4) & 7;
    if (pen.fg != fg || pen.bg != bg || pen.blink != bool(model.attr & 0x80))
        out << "current attribute: model " << describe(U' ', fg, bg, model.attr & 0x80)
            << ", terminal " << describe(U' ', pen.fg, pen.bg, pen.blink) << "\n";
    const screen::Pos vc = vt.cursor();
    if (!(vc == model.cursor))
        out << "cursor: model " << model.cursor.row << ";" << model.cursor.col << ", terminal "
            << vc.row << ";" << vc.col << "\n";
    return out.str();
}

// A terminal with fewer rows than the model agrees if dropping some one blank model row makes the
// rest match. Each blank row is tried in turn, and the first that fits ends the search.
std::string view_diff(const screen::ScreenModel& model, const VtermScreen& vt) {
    if (vt.rows() >= screen::kRows) {
        std::string d = agreement_diff(model, vt);
        if (!vt.cursor_visible()) d += "the cursor is hidden\n";
        return d;
    }
    auto blank = [&model](int r) {
        for (int c = 1; c <= screen::kCols; ++c) {
            const screen::Cell x = model.at(r, c);
            // Bytes 0, 0xFF and space all draw nothing, so the foreground is irrelevant, but a
            // coloured background would be seen and rules the row out.
            if ((x.ch != ' ' && x.ch != 0 && x.ch != 0xFF) || (x.attr & 0x70)) return false;
        }
        return true;
    };
    std::string first;
    for (int left_out = 1; left_out <= screen::kRows; ++left_out) {
        if (!blank(left_out)) continue;
        // The model as the terminal should show it: that row taken out, the rest moved up.
        screen::ScreenModel shown = model;
        for (int r = left_out; r < screen::kRows; ++r)
            for (int c = 1; c <= screen::kCols; ++c) shown.at(r, c) = model.at(r + 1, c);
        for (int c = 1; c <= screen::kCols; ++c) shown.at(screen::kRows, c) = screen::Cell{};
        const bool cursor_out = model.cursor.row == left_out;
        // Rows below the gap move up by one: with row 3 left out, a cursor on row 10 should stand
        // on row 9. A cursor inside the gap has no place to stand and must be hidden.
        if (model.cursor.row > left_out) --shown.cursor.row;
        std::string rows;
        for (int r = 1; r <= vt.rows(); ++r) {
            for (int c = 1; c <= screen::kCols; ++c) {
                const VtCell v = vt.cell(r, c);
                const screen::Cell m = shown.at(r, c);
                const char32_t g = shown_glyph(m.ch);
                if (v.glyph != g || v.fg != (m.attr & 0x0F) || v.bg != ((m.attr >> 4) & 7) ||
                    v.blink != bool(m.attr & 0x80)) {
                    rows += "row " + std::to_string(r) + " col " + std::to_string(c) + " differs\n";
                    // Pushes the outer loop past its end too, so one differing cell is enough to
                    // reject this candidate.
                    r = vt.rows() + 1;
                    break;
                }
            }
        }
        std::string d = rows;
        if (d.empty() && cursor_out && vt.cursor_visible()) d = "the cursor stands in the row left out but shows\n";
        if (d.empty() && !cursor_out && !vt.cursor_visible()) d = "the cursor is hidden\n";
        if (d.empty() && !cursor_out && !(vt.cursor() == shown.cursor))
            d = "cursor at " + std::to_string(vt.cursor().row) + ";" + std::to_string(vt.cursor().col) +
                ", should be " + std::to_string(shown.cursor.row) + ";" + std::to_string(shown.cursor.col) + "\n";
        const VtCell pen = vt.pen();
        if (d.empty() && (pen.fg != (model.attr & 0x0F) || pen.bg != ((model.attr >> 4) & 7)))
            d = "the current attribute differs\n";
        if (d.empty()) return "";
        // When no candidate fits, the message describes the topmost blank row tried.
        if (first.empty()) first = "leaving out row " + std::to_string(left_out) + ": " + d;
    }
    return first.empty() ? "no blank row to leave out\n" : first;
}

// Screens build on one another: the display and the emulator both keep their state throughout, so
// a later screen is checked on top of what earlier ones left. Stops at the first disagreement,
// numbering screens from 0.
std::string screens_agree(const std::vector<std::string_view>& screens, int cols, int rows,
                          bool truecolor) {
    screen::StringSink sink;
    terminal::TermCaps caps;
    caps.tty = caps.utf8 = true;
    caps.truecolor = truecolor;
    caps.cols = cols;
    caps.rows = rows;
    screen::Display display(sink, caps);
    VtermScreen vt(cols, rows);
    for (size_t i = 0; i < screens.size(); ++i) {
        display.write_screen(screens[i]);
        vt.feed(sink.out);
        // Cleared so that the next round feeds only new bytes; replaying old ones would move the
        // cursor and repeat any scrolling.
        sink.out.clear();
        const std::string diff = view_diff(display.model(), vt);
        if (!diff.empty()) return "Screen " + std::to_string(i) + ":\n" + diff;
    }
    return "";
}

}  // namespace testsupport
#endif
