// libFuzzer target: the screen model and the Display never leave the 80x25 grid, whatever
// bytes the stream or the console is given.
//
// Input: byte 0 picks the terminal (off a terminal / 80x25 / 132x43 / too small, UTF-8,
// true colour); the rest is a list of operations, each an operation byte, a length byte and
// that many bytes of argument.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "screen/display.h"
#include "screen/screen.h"

namespace {

struct NullSink : screen::Sink {
    void write(const char*, size_t) override {}
};

bool in_grid(screen::Pos p) {
    return p.row >= 1 && p.row <= screen::kRows && p.col >= 1 && p.col <= screen::kCols;
}

void check(bool ok) {
    if (!ok) std::abort();
}

terminal::TermCaps caps_from(uint8_t b) {
    static const int sizes[4][2] = {{80, 25}, {80, 25}, {132, 43}, {60, 20}};
    terminal::TermCaps c;
    c.tty = b & 1;
    c.utf8 = b & 2;
    c.truecolor = b & 4;
    c.cols = sizes[(b >> 3) & 3][0];
    c.rows = sizes[(b >> 3) & 3][1];
    return c;
}

void run_op(screen::Display& d, uint8_t op, std::string_view arg) {
    auto at = [&](size_t i) { return i < arg.size() ? int(uint8_t(arg[i])) : 0; };
    static uint8_t buffer[screen::kCols * screen::kRows * 2];
    switch (op % 10) {
    case 0: case 1: case 2: d.write_text(arg); break;
    case 3: d.write_screen(arg); break;
    case 4: d.write_string(arg); break;
    case 5: d.set_window(at(0) % 90, at(1) % 30, at(2) % 90, at(3) % 30); break;
    case 6: d.set_text_color(uint8_t(at(0))); d.set_text_background(uint8_t(at(1))); break;
    case 7: d.write_formatted(arg, "%s%n%d"); break;
    case 8:
        if (d.save_rect(at(0) % 90, at(1) % 30, at(2) % 90, at(3) % 30, buffer))
            d.restore_rect(at(4) % 90 ? at(0) % 90 : 1, at(1) % 30, at(2) % 90, at(3) % 30, buffer);
        break;
    default: d.resized(40 + at(0) % 120, 10 + at(1) % 50); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    screen::ScreenModel model;
    model.reset();
    model.feed(all);
    check(in_grid(model.cursor) && in_grid(model.saved));

    if (size == 0) return 0;
    NullSink sink;
    screen::Display d(sink, caps_from(data[0]));
    for (size_t i = 1; i + 1 < size;) {
        const uint8_t op = data[i], len = data[i + 1];
        i += 2;
        const std::string_view arg = all.substr(i, std::min<size_t>(len, size - i));
        i += arg.size();
        run_op(d, op, arg);
        check(in_grid(d.model().cursor) && in_grid(d.model().saved));
        check(d.window_left() >= 1 && d.window_left() <= d.window_right() && d.window_right() <= 80);
        check(d.window_top() >= 1 && d.window_top() <= d.window_bottom() && d.window_bottom() <= 25);
    }
    d.finish();
    return 0;
}
