// How long a lone Escape takes to come out of key input on a pseudo-terminal, against the
// 25 ms target, and how long a complete extended key takes (it should not wait at all).
// Honours ESCDELAY like the reader does.
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "console/terminal_input.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from typing `bytes` on the terminal to read_key returning `codes` codes.
std::vector<double> time_keys(console::TerminalKeys& keys, int master, std::string_view bytes,
                              int codes, int runs) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        if (write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            break;
        for (int k = 0; k < codes; ++k) keys.read_key();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

void report(const char* what, const std::vector<double>& ms, double target) {
    if (ms.empty()) return;
    double median = ms[ms.size() / 2], worst = ms.back();
    std::printf("%-28s runs %3zu  min %7.3f  median %7.3f  max %7.3f ms", what, ms.size(),
                ms.front(), median, worst);
    if (target > 0) std::printf("   max/target %.3f (target %.0f ms)", worst / target, target);
    std::printf("\n");
}

}  // namespace

int main() {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    int delay = console::escape_delay_ms(std::getenv("ESCDELAY"));
    std::printf("Escape delay in use: %d ms\n", delay);
    {
        console::TerminalKeys keys(slave);
        report("lone Escape", time_keys(keys, master, "\x1b", 1, 60), 25);
        report("PgDn (ESC [ 6 ~)", time_keys(keys, master, "\x1b[6~", 2, 200), 0);
        report("F1 (ESC O P)", time_keys(keys, master, "\x1bOP", 2, 200), 0);
        report("letter", time_keys(keys, master, "a", 1, 200), 0);
    }
    close(master);
    close(slave);
    return 0;
}
