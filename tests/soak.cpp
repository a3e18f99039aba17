// A seeded, bounded soak: the built reader in a pseudo-terminal, driven through every place of
// the magazine with random keys (pressed while it waits, or thrown at it while it draws), random
// resizes and resize storms, stops and continues, ending signals and a terminal that stops
// reading. After every run: it ended as it was asked to, the terminal's modes and settings are
// as they were, no temporary file is left, and no sanitizer wrote a report.
//
//   soak [--seed N] [--seconds S] [--max-bytes B] [--binary PATH]
//
// Prints the figures (runs, bytes, keys, signals, resizes, time) and every finding with the
// seed and run that reproduce it; exit status 1 when there was a finding.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/pty_session.h"

namespace {

using testsupport::Clock;
using testsupport::Ms;
using testsupport::PtyOptions;
using testsupport::PtySession;
namespace xterm = testsupport::xterm;

struct Figures {
    long runs = 0, steps = 0, keys = 0, bytes = 0, signals = 0, resizes = 0, stops = 0;
    std::vector<std::string> findings;
};

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

void remove_tree(const std::string& dir) {
    for (const auto& n : entries(dir)) {
        const std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_tree(p);
        else unlink(p.c_str());
    }
    rmdir(dir.c_str());
}

// One random key, as a terminal sends it. Never a slash: a name typed into the save dialog
// stays inside the run's own directory.
std::string random_key(std::mt19937_64& rng) {
    static const std::string_view special[] = {
        xterm::F1, xterm::F2, xterm::F3, xterm::Home, xterm::End, xterm::PgUp, xterm::PgDn,
        xterm::Up, xterm::Down, xterm::Escape, xterm::Enter, xterm::Backspace,
        "\x1b[<0;3;4M", "\x1b[12;", "\x1b[?1;2c", "\x1bO", "\x1b[1;5P", "\x1b[200~x\x1b[201~"};
    static const std::string_view letters = "ABCDEFGHJKLMNOPRSTUVWXYZabcdefghjklmnoprstuvwxyz0123456789 ";
    const unsigned pick = unsigned(rng() % 100);
    if (pick < 55) return std::string(1, letters[rng() % letters.size()]);
    if (pick < 62) return rng() % 2 ? "R" : std::string(xterm::Escape);  // back out
    if (pick < 88) return std::string(special[rng() % std::size(special)]);
    if (pick < 89) return rng() % 4 ? "Q" : "I";  // an end now and then
    std::string bytes(1 + rng() % 8, '\0');
    for (char& b : bytes) {
        b = char(rng() % 256);
        if (b == '/') b = '\\';
    }
    return bytes;
}

int random_ending(std::mt19937_64& rng) {
    static const int sigs[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM};
    return sigs[rng() % std::size(sigs)];
}

std::pair<int, int> random_size(std::mt19937_64& rng) {
    switch (rng() % 6) {
    case 0: return {80, 25};
    case 1: return {132, 43};
    case 2: return {1, 1};
    case 3: return {300, 100};
    default: return {int(1 + rng() % 300), int(1 + rng() % 100)};
    }
}

// The sanitizers' report files of this run, if any.
std::string reports(const std::string& dir) {
    std::string all;
    for (const auto& n : entries(dir)) {
        if (n.rfind("report.", 0) != 0) continue;
        FILE* f = std::fopen((dir + "/" + n).c_str(), "r");
        if (!f) continue;
        char buf[4096];
        size_t got = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        all += n + ":\n" + std::string(buf, got) + "\n";
    }
    return all;
}

void one_run(const std::string& binary, uint64_t seed, long run, Figures& fig) {
    std::mt19937_64 rng(seed * 1000003u + uint64_t(run));
    char tmpl[] = "/tmp/quill-soak-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    const std::string work = root + "/work", logs = root + "/logs";
    mkdir(work.c_str(), 0755);
    mkdir(logs.c_str(), 0755);

    PtyOptions o;
    o.program = binary;
    if (rng() % 3 == 0) o.args = {"/0"};
    o.cwd = work;
    o.job_control = rng() % 2;
    auto [cols, rows] = rng() % 2 ? std::pair{80, 25} : random_size(rng);
    o.cols = cols;
    o.rows = rows;
    o.screen = false;  // the terminal's picture is the tests' business; here, speed
    o.env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0:log_path=" + logs + "/report.asan";
    o.env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1:log_path=" + logs + "/report.ubsan";
    PtySession s(o);
    const std::string where = "seed " + std::to_string(seed) + " run " + std::to_string(run);
    std::string done;  // the run's last steps, for a finding
    auto did = [&](const std::string& what) {
        done += what + "; ";
        if (done.size() > 600) done.erase(0, done.size() - 600);
    };
    auto finding = [&](const std::string& what) {
        fig.findings.push_back(where + ": " + what + "\nlast steps: " + done + "\n" + s.describe());
    };
    if (!s.error().empty()) return finding("did not start: " + s.error());

    if (!s.wait_for_key_wait(Ms(20000))) return finding("never came to wait for a key");
    int sent_signal = 0;
    const long steps = 20 + long(rng() % 300);
    for (long i = 0; i < steps && s.running() && !sent_signal; ++i) {
        ++fig.steps;
        const unsigned pick = unsigned(rng() % 100);
        if (pick < 80) {
            const std::string k = random_key(rng);
            ++fig.keys;
            fig.bytes += long(k.size());
            const bool waits = rng() % 4;
            did(std::string(waits ? "press " : "send ") + std::to_string(k.size()) + " bytes");
            if (waits) {
                if (!s.press(k, Ms(20000)) && !s.wait_exit(Ms(2000)))
                    return finding("did not come to wait for a key within 20 s");
            } else {  // while it draws; the terminal may not be raw yet (or again, after a
                std::string blind = k;  // stop): no byte that it would turn into a signal
                for (char& b : blind)
                    if (b == 0x03 || b == 0x1a || b == 0x1c) b = 'x';
                s.send(blind);
            }
        } else if (pick < 88) {
            auto [c, r] = random_size(rng);
            s.resize(c, r);
            ++fig.resizes;
            did("resize " + std::to_string(c) + "x" + std::to_string(r));
        } else if (pick < 92) {
            did("resize storm");
            for (int n = 0; n < 20; ++n) {
                auto [c, r] = random_size(rng);
                s.resize(c, r);
                ++fig.resizes;
            }
        } else if (pick < 95 && o.job_control) {
            did("stop and continue");
            s.kill(SIGTSTP);
            std::this_thread::sleep_for(Ms(rng() % 30));
            s.kill(SIGCONT);
            ++fig.stops;
        } else if (pick < 97) {
            if (rng() % 2) {  // a terminal that stops reading, then a signal
                did("output held");
                s.hold_output(true);
                for (int n = 0; n < 20; ++n) s.send(rng() % 2 ? "L" : "B");
                std::this_thread::sleep_for(Ms(rng() % 200));
            }
            sent_signal = random_ending(rng);
            did(std::string("signal ") + strsignal(sent_signal));
            s.kill(sent_signal);
            ++fig.signals;
        }
    }
    if (!sent_signal && s.running()) {  // end it as a person would (I, which a pop-up or the
        did("press I");                  // save dialog takes as a key of its own), or by a signal
        if (!(s.press("I", Ms(20000)) || s.wait_exit(Ms(2000))) || !s.wait_exit(Ms(2000))) {
            did("SIGTERM");
            sent_signal = SIGTERM;
            s.kill(sent_signal);
            ++fig.signals;
        }
    }
    auto end = s.wait_exit(Ms(30000));
    s.hold_output(false);
    ++fig.runs;
    if (!end) return finding("still running 30 s after it was asked to end");
    const bool by_signal = sent_signal && end->signal == sent_signal;
    if (!by_signal && !(end->exited && end->code == 0))
        finding("ended unexpectedly: " + end->describe());
    if (std::string d = testsupport::termios_diff(s.modes(), s.initial_modes()); !d.empty())
        finding("terminal modes not restored: " + d);
    std::this_thread::sleep_for(Ms(50));  // the last output in
    if (std::string g = testsupport::given_back_problems(s.output()); !g.empty()) finding(g);
    for (const auto& n : entries(work)) {
        const size_t dot = n.rfind('.');
        if (dot != std::string::npos && n.size() - dot == 7) finding("a temporary file left: " + n);
    }
    if (std::string r = reports(logs); !r.empty()) finding("sanitizer report:\n" + r);
    remove_tree(root);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seed = 1;
    long seconds = 60, max_bytes = 50'000'000;
    std::string binary = QUILLREST_BINARY;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--seconds") seconds = std::atol(argv[i + 1]);
        else if (a == "--max-bytes") max_bytes = std::atol(argv[i + 1]);
        else if (a == "--binary") binary = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: soak [--seed N] [--seconds S] [--max-bytes B] [--binary PATH]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    Figures fig;
    const auto t0 = Clock::now();
    const auto limit = t0 + std::chrono::seconds(seconds);
    for (long run = 0; Clock::now() < limit && fig.bytes < max_bytes && fig.findings.size() < 10; ++run)
        one_run(binary, seed, run, fig);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("soak: seed %llu, %ld runs, %ld steps, %ld keys (%ld bytes), %ld signals, %ld resizes, "
                "%ld stops, %.0f s, %zu findings\n",
                static_cast<unsigned long long>(seed), fig.runs, fig.steps, fig.keys, fig.bytes,
                fig.signals, fig.resizes, fig.stops, took, fig.findings.size());
    for (const auto& f : fig.findings) std::printf("---- %s\n", f.c_str());
    return fig.findings.empty() ? 0 : 1;
}
