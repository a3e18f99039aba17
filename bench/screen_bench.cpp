// Screen model and Display costs, reported as ratios measured in one run:
//  - parser + model throughput over a large synthetic ANSI stream, against memcpy of the same bytes;
//  - rendering the same stream for an xterm-like terminal in writes the size of the largest
//    Screen, against the same memcpy;
//  - bytes written to a terminal for a help pop-up and for its restore, against a full redraw.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/display.h"
#include "console/screen.h"

namespace {

using Clock = std::chrono::steady_clock;

struct CountSink : console::Sink {
    void write(const char*, size_t n) override {
        bytes += n;
        ++writes;
    }
    size_t bytes = 0;
    int writes = 0;
};

// Looks like the art screens: positioning, colour changes, runs of box and block
// glyphs, text and line feeds; each Screen begins by clearing.
std::string synthetic_stream(size_t size) {
    std::mt19937 rng(437);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const char glyphs[] = "\xc4\xcd\xb3\xba\xdb\xb0\xb1\xb2\xdc\xdf\xc9\xbb\xc8\xbc";
    std::string s;
    s.reserve(size + 256);
    while (s.size() < size) {
        if (pick(200) == 0) s += "\x1b[2J";
        switch (pick(6)) {
        case 0:
            s += "\x1b[" + std::to_string(1 + pick(22)) + ";" + std::to_string(1 + pick(70)) + "H";
            break;
        case 1:
            s += "\x1b[" + std::string(pick(2) ? "1;" : "0;") + std::to_string(30 + pick(8)) + ";" +
                 std::to_string(40 + pick(8)) + "m";
            break;
        case 2: s += std::string(size_t(1 + pick(30)), glyphs[pick(14)]); break;
        case 3: s += "The Monthly Voice of the Gulf Coast Bulletin Boards"; break;
        case 4: s += "\x1b[s\n\x1b[u\x1b[B"; break;
        default: s += "\n";
        }
    }
    return s;
}

template <class F>
double best_seconds(int rounds, F&& f) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

std::string panel() {
    std::string s;
    for (int row = 0; row < 17; ++row)
        for (int col = 0; col < 49; ++col)
            s += char(row == 0 || row == 16 ? ' ' : col == 1 || col == 47 ? '\xba' : 'a' + (row + col) % 26);
    return s;
}

std::string busy_menu() {
    std::string s = "\x1b[2J\x1b[0;34m";
    for (int r = 2; r <= 22; ++r) {
        s += "\x1b[" + std::to_string(r) + ";1H\x1b[" + std::to_string(31 + r % 7) + ";4" +
             std::to_string(r % 8) + "m";
        for (int c = 0; c < 79; ++c) s += char(c % 9 ? '\xdb' : 'A' + r);
    }
    return s + "\x1b[23;1H\x1b[0m";
}

void popup_bytes(bool truecolor) {
    CountSink sink;
    console::TermCaps caps;
    caps.tty = caps.utf8 = true;
    caps.truecolor = truecolor;
    console::Display d(sink, caps);
    d.write_screen(busy_menu());
    const size_t screen_bytes = sink.bytes;

    size_t mark = sink.bytes;
    std::vector<uint8_t> buf(1764);
    d.set_text_color(0);
    d.set_text_background(3);
    d.save_rect(17, 4, 65, 21, buf.data());
    d.set_window(17, 4, 65, 21);
    d.write_string(panel());
    const size_t show = sink.bytes - mark;

    mark = sink.bytes;
    d.restore_rect(17, 4, 65, 21, buf.data());
    d.set_window(1, 1, 80, 25);
    const size_t restore = sink.bytes - mark;

    mark = sink.bytes;
    d.redraw();
    const size_t redraw = sink.bytes - mark;
    std::printf("help pop-up (%s): screen %zu B, show %zu B, restore %zu B, full redraw %zu B; "
                "show/redraw %.2f, restore/redraw %.2f\n",
                truecolor ? "truecolor" : "16 colours", screen_bytes, show, restore, redraw,
                double(show) / double(redraw), double(restore) / double(redraw));
}

}  // namespace

int main() {
    const std::string stream = synthetic_stream(32u << 20);
    std::vector<char> dst(stream.size());
    const int rounds = 5;

    const double t_copy = best_seconds(rounds, [&] {
        std::memcpy(dst.data(), stream.data(), stream.size());
        asm volatile("" : : "r"(dst.data()) : "memory");
    });
    console::ScreenModel model;
    const double t_model = best_seconds(rounds, [&] {
        model.reset();
        model.feed(stream);
    });
    CountSink sink;
    console::TermCaps caps;
    caps.tty = caps.utf8 = true;
    const size_t screen_size = 15194;  // the largest Screen of the issue
    const double t_term = best_seconds(rounds, [&] {
        console::Display d(sink, caps);
        for (size_t off = 0; off < stream.size(); off += screen_size)
            d.write_text(std::string_view(stream).substr(off, screen_size));
    });

    const double mb = double(stream.size()) / (1 << 20);
    std::printf("stream %.0f MiB (%d scrolls)\n", mb, model.scrolls);
    std::printf("memcpy            %8.1f MiB/s\n", mb / t_copy);
    std::printf("parser + model    %8.1f MiB/s  time ratio to memcpy %.1f\n", mb / t_model, t_model / t_copy);
    const size_t calls = rounds * ((stream.size() + screen_size - 1) / screen_size);
    std::printf("terminal render   %8.1f MiB/s  time ratio to memcpy %.1f (%d sink writes for %zu writes"
                " of %zu bytes)\n",
                mb / t_term, t_term / t_copy, sink.writes, calls, screen_size);
    popup_bytes(false);
    popup_bytes(true);
    return 0;
}
