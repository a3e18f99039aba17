/*
 * Carries terminal-stream writes and pop-up console operations into one screen model and on to the
 * destination picked in the constructor. Stream bytes go through to_->stream() with the shared
 * parser_, then end_write() lets the destination send them. Console operations run inside
 * console_op(), which puts begin_change() and end_change() around their cell changes. Both sides
 * share model_.cursor, so a console write starts where the stream left it, clamped to the window.
 */
#include "screen/display.h"

#include <algorithm>
#include <cstring>

namespace screen {
using terminal::TermCaps;

// ---------------------------------------------------------------- terminal stream

Display::Display(Sink& sink, const TermCaps& caps) : sink_(sink) {
    if (caps.tty) to_ = std::make_unique<TerminalDestination>(sink, model_, caps);
    else to_ = std::make_unique<StreamDestination>(sink, model_, caps.file);
}

// The sink must outlive the display, since what is still held goes out here.
Display::~Display() { finish(); }

void Display::write_screen(std::string_view screen) {
    stream(screen);
    // Streamed before end_write(), so the line feed goes out with the screen and also moves the
    // model's cursor.
    stream("\n");
    to_->end_write();
}

void Display::write_text(std::string_view text) {
    stream(text);
    to_->end_write();
}

void Display::flush() { to_->flush(); }
void Display::finish() { to_->finish(); }
bool Display::ask(std::string_view question) { return to_->ask(question); }
bool Display::too_small() const { return to_->too_small(); }
void Display::resized(int cols, int rows) { to_->resized(cols, rows); }
void Display::redraw(bool given_back) { to_->redraw(given_back); }

// ---------------------------------------------------------------- text-window console

template <class Op>
void Display::console_op(Area area, Op&& op) {
    // area must cover every cell op changes. op may set bell_, so it is passed on afterwards and
    // then cleared, or the next operation would ring again.
    to_->begin_change(area);
    op();
    to_->end_change(bell_);
    bell_ = false;
}

bool Display::fits(int left, int top, int right, int bottom) const {
    return 1 <= left && left <= right && right <= kCols && 1 <= top && top <= bottom &&
           bottom <= kRows;
}

bool Display::set_window(int left, int top, int right, int bottom) {
    if (!fits(left, top, right, bottom)) return false;
    console_op(Area{1, 1, 0, 0}, [&] {  // only the cursor moves
        win_left_ = left, win_top_ = top, win_right_ = right, win_bottom_ = bottom;
        model_.cursor = Pos{top, left};
    });
    return true;
}

void Display::set_text_color(uint8_t c) { text_attr_ = uint8_t((text_attr_ & 0x70) | (c & 0x8F)); }

void Display::set_text_background(uint8_t b) {
    // From 0x07, background 1 gives 0x17; background 9 gives the same, as 0x90 & 0x70 is 0x10.
    text_attr_ = uint8_t((text_attr_ & 0x8F) | ((b << 4) & 0x70));
}

void Display::clear_window() {
    console_op(window(), [&] {
        for (int r = win_top_; r <= win_bottom_; ++r)
            for (int c = win_left_; c <= win_right_; ++c) model_.at(r, c) = Cell{' ', text_attr_};
        model_.cursor = Pos{win_top_, win_left_};
    });
}

void Display::write_string(std::string_view bytes) {
    console_op(window(), [&] { window_write(bytes); });
}

void Display::write_char(uint8_t b) {
    const char ch = char(b);
    write_string(std::string_view(&ch, 1));
}

void Display::write_formatted(std::string_view format, std::string_view arg) {
    std::string text;
    text.reserve(format.size() + arg.size());
    bool arg_used = false;
    for (size_t i = 0; i < format.size(); ++i) {
        // With arg "%s", the format "50%% %s%s" gives "50% %s": arg is appended without being
        // scanned again. Any other '%' is copied as it is.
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
    // Taken before the clamp, so a bell puts the cursor back where it was even if that is outside
    // the window.
    const Pos start = cur;
    cur.row = std::clamp(cur.row, win_top_, win_bottom_);
    cur.col = std::clamp(cur.col, win_left_, win_right_);
    auto glyph = [](unsigned char b) { return b != 0x07 && b != 0x08 && b != 0x0A && b != 0x0D; };
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (glyph(b)) {  // the glyphs up to the next control byte or the window's edge
            // The cursor is inside the window here, so most is at least 1. At column 79 of a
            // window ending at 80, "ABC" puts two glyphs, the column becomes 81, and the wrap
            // below sends C to the left column of the next row.
            const size_t most = std::min(size_t(win_right_ - cur.col + 1), bytes.size() - i);
            Cell* const cell = &model_.at(cur.row, cur.col);
            const unsigned char* const from = reinterpret_cast<const unsigned char*>(bytes.data()) + i;
            const uint8_t attr = text_attr_;
            size_t k = 0;
            for (; k < most && glyph(from[k]); ++k) cell[k] = Cell{from[k], attr};
            cur.col += int(k);
            i += k;
        } else {
            ++i;
            switch (b) {
            case 0x07:
                bell_ = true;
                cur = start;
                return;
            case 0x08:
                if (cur.col > win_left_) --cur.col;
                break;
            case 0x0A: ++cur.row; break;
            default: cur.col = win_left_; break;  // 0x0D
            }
        }
        if (cur.col > win_right_) {
            cur.col = win_left_;
            ++cur.row;
        }
        // Each pass adds at most one row, as a line feed leaves the column alone, so one scroll is
        // enough.
        if (cur.row > win_bottom_) {
            scroll_window();
            cur.row = win_bottom_;
        }
    }
}

void Display::scroll_window() {
    const int width = win_right_ - win_left_ + 1;
    // Top down, so each row is copied up before it is overwritten; a one-row window skips the loop
    // and is only blanked.
    for (int r = win_top_; r < win_bottom_; ++r)
        std::memcpy(&model_.at(r, win_left_), &model_.at(r + 1, win_left_), sizeof(Cell) * width);
    for (int c = win_left_; c <= win_right_; ++c) model_.at(win_bottom_, c) = Cell{' ', text_attr_};
}

// buffer needs two bytes a cell: columns 10-20 of rows 5-6 take 11 * 2 * 2 = 44. It stays
// untouched when the rectangle does not fit.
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
    console_op(Area{left, top, right, bottom}, [&] {
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c, buffer += 2) model_.at(r, c) = Cell{buffer[0], buffer[1]};
    });
}

}  // namespace screen
