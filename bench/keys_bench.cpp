// Key input on a pseudo-terminal, as ratios measured in one run: from typing bytes to the key
// input giving their key codes, against typing a letter (the baseline, read the same way):
//  - a lone Escape waits for the Escape delay in use (ESCDELAY, else 25 ms) and no longer (goal:
//    at most the delay plus a tenth beyond the letter), and is ahead of the wait that the
//    terminal libraries people use choose by default (the table below, each figure with the
//    document it was read from on this machine); goal: no longer than the shortest of them;
//  - a complete extended key does not wait for the Escape delay (goal: at most a tenth of a lone
//    Escape's time);
//  - side by side on pseudo-terminals, the same lone Escape read by the reader's key input and
//    by ncurses' getch with the keypad on (bench/curses_peer.cpp, its ESCDELAY unset), each less
//    the time it takes for a letter; goal: no longer than ncurses.
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "terminal/terminal_input.h"

using namespace bench;

namespace {

// Milliseconds from typing `bytes` on the terminal to the key input giving `codes` codes.
std::vector<double> time_keys(terminal::TerminalKeys& keys, int master, std::string_view bytes, int codes,
                              int runs) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        if (write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) break;
        for (int k = 0; k < codes; ++k) keys::next_key(keys);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return ms;
}

// What other programs wait after a lone Escape before they take it as the Escape key, by default.
struct Peer {
    const char* who;
    const char* setting;
    double ms;  // 0: no time-out
    const char* source;
};

const Peer kPeers[] = {
    {"ncurses 6.4", "ESCDELAY", 1000, "ncurses(3NCURSES), ENVIRONMENT, ESCDELAY (Debian ncurses-doc)"},
    {"Vim 9.0", "ttimeoutlen", 100,
     "/usr/share/vim/vim90/doc/options.txt 'ttimeoutlen': -1 (then 'timeoutlen', 1000), set to 100 in"
     " defaults.vim"},
    {"tmux 3.3a", "escape-time", 500, "tmux(1), escape-time"},
    {"GNU screen 4.9.0", "maptimeout", 300, "screen(1), maptimeout"},
    {"GNU readline 8.2 (bash)", "keyseq-timeout", 500, "readline(3) and bash(1), keyseq-timeout"},
};

// A lone Escape through ncurses on a pseudo-terminal, as the time beyond a letter's, in ms.
std::vector<double> curses_escape(int rounds) {
    PtyOptions o;
    o.program = QUILL_CURSES_PEER;
    o.screen = false;
    PtySession s(o);
    std::vector<double> wait;
    if (!answer(s, "a").ok) return fail("curses peer", s), wait;  // the first getch draws the screen
    for (int i = 0; i < rounds; ++i) {
        Answer esc = answer(s, "\x1b", 4), letter = answer(s, "a", 4);  // "<27>", "<97>"
        if (!esc.ok || !letter.ok) return fail("curses peer", s), std::vector<double>{};
        wait.push_back((esc.last_us - letter.last_us) / 1000);
    }
    s.press("q");
    return wait;
}

}  // namespace

int main() {
    Report report("keys_bench");
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    const char* env = std::getenv("ESCDELAY");
    const int delay = terminal::escape_delay_ms(env);
    std::vector<double> letter, esc, pgdn, f1;
    {
        terminal::TerminalKeys keys(slave);
        // Interleaved, so that every kind meets the same load on the machine.
        for (int round = 0; round < 40; ++round) {
            for (double v : time_keys(keys, master, "a", 1, 5)) letter.push_back(v);
            esc.push_back(time_keys(keys, master, "\x1b", 1, 1).at(0));
            for (double v : time_keys(keys, master, "\x1b[6~", 2, 5)) pgdn.push_back(v);
            for (double v : time_keys(keys, master, "\x1bOP", 2, 5)) f1.push_back(v);
        }
    }
    close(master);
    close(slave);

    const double base = median(letter);
    std::vector<double> wait;
    for (double e : esc) wait.push_back(e - base);
    std::printf("key input on a pseudo-terminal, Escape delay in use %d ms (ESCDELAY %s)\n", delay,
                env ? env : "unset");
    std::printf("  letter %.4f ms, lone Escape %.3f ms, PgDn %.4f ms, F1 %.4f ms (medians of %zu, %zu, %zu, %zu)\n",
                base, median(esc), median(pgdn), median(f1), letter.size(), esc.size(), pgdn.size(), f1.size());
    std::printf("  the wait after a lone Escape by default elsewhere, against ours (%.1f ms):\n", median(wait));
    std::printf("    %-24s %-15s %8s %8s  %s\n", "program or library", "setting", "default", "ours is", "from");
    const Peer* shortest = nullptr;
    for (const Peer& p : kPeers) {
        std::printf("    %-24s %-15s %5.0f ms %7.2fx  %s\n", p.who, p.setting, p.ms, ratio(median(wait), p.ms),
                    p.source);
        if (p.ms > 0 && (!shortest || p.ms < shortest->ms)) shortest = &p;
    }
    std::printf("    %-24s %-15s %8s %8s  %s\n", "Emacs", "-", "-", "-", "not installed here: not looked up");

    report.at_most("lone Escape, wait beyond a letter", spread(wait), delay * 1.1, " ms",
                   format(" (the %d ms delay in use plus a tenth)", delay));
    std::vector<double> vs_peer;
    for (double w : wait) vs_peer.push_back(w / shortest->ms);
    report.at_most("lone Escape against the shortest default elsewhere", spread(vs_peer), 1.0, "x",
                   format(" %s %s %.0f ms", shortest->who, shortest->setting, shortest->ms));
    const std::vector<double> curses = curses_escape(5);
    if (!curses.empty()) {
        std::printf("  measured here: ncurses getch waits %.1f ms after a lone Escape (ESCDELAY unset)\n",
                    median(curses));
        std::vector<double> vs_curses;
        for (double w : wait) vs_curses.push_back(w / median(curses));
        report.at_most("lone Escape against ncurses getch, measured side by side", spread(vs_curses), 1.0, "x",
                       format(" ncurses' wait (%.0f ms)", median(curses)));
    }
    std::vector<double> r_pgdn, r_f1;
    for (double v : pgdn) r_pgdn.push_back(v / median(esc));
    for (double v : f1) r_f1.push_back(v / median(esc));
    report.at_most("PgDn (ESC [ 6 ~), no Escape wait", spread(r_pgdn), 0.1, "x", " a lone Escape", 4);
    report.at_most("F1 (ESC O P), no Escape wait", spread(r_f1), 0.1, "x", " a lone Escape", 4);
    std::printf("\n");
    return 0;
}
