// Many callers at once, as a board serves them: each caller is one reader run as a door on a
// socket pair (its standard input and output), touring PageOne, a section menu and two article
// pages to the closing screen, each key sent once the reader waits for it. Measured in one run:
//  - the time per session with 100 callers at once against one caller alone (goal at most 1.5x);
//  - CPU (user + system, getrusage of each reader) per caller, with 100 callers against one
//    alone (goal at most 1.5x);
//  - peak resident memory (VmHWM just before the last key) per caller among 100 (goal at most
//    4 MB).
//  - one caller on a pseudo-terminal, as telnetd and sshd give a caller's reader its terminal
//    (the reader then draws through the terminal view): CPU against the socket pair's (a
//    supporting figure) and peak memory (goal at most 4 MB).
// The callers' side is spread over a few threads, so that watching a hundred readers does not
// become the bottleneck it measures.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/door_session.h"

using namespace bench;
using testsupport::DoorCaller;

namespace {

struct Caller {
    pid_t pid = -1;
    std::unique_ptr<DoorCaller> door;
    double session_ms = 0, cpu_ms = 0;
    long maxrss_kb = 0;
    Clock::time_point released;  // went on from PageOne
    double startup_ms = 0;       // from its start to PageOne, the reader waiting
};

// Starts a reader in bare mode on one end of a socket pair; the caller gets the other end.
bool start(Caller& c) {
    int sp[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return false;
    const auto t0 = Clock::now();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, sp[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sp[1], 1);
    char* argv[] = {const_cast<char*>(QUILLREST_BINARY), const_cast<char*>("/0"), nullptr};
    const int err = posix_spawn(&c.pid, QUILLREST_BINARY, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(sp[1]);
    if (err != 0) {
        close(sp[0]);
        return false;
    }
    const pid_t pid = c.pid;
    const std::vector<testsupport::TourStep> tour = testsupport::bare_tour();
    c.door = std::make_unique<DoorCaller>(sp[0], tour, [pid] { return pid; });
    c.door->started = t0;
    Caller* self = &c;
    c.door->at_wait = [self, last = tour.size() - 2](size_t step) {
        if (step == 0) self->startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - self->door->started).count();
        if (step == last) self->maxrss_kb = peak_rss_kb(self->pid).value_or(0);
    };
    return true;
}

// One thread's share of the callers: each starts as soon as the thread gets to it and is held
// at PageOne; once every thread's callers wait there, all go on together. False when the time
// ran out or a caller failed before PageOne.
bool start_and_drive(const std::vector<Caller*>& mine, std::atomic<unsigned>& ready, unsigned threads) {
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    std::vector<DoorCaller*> doors;
    std::vector<pollfd> fds;
    auto pass = [&](bool wait) {
        bool busy = false;
        fds.clear();
        for (DoorCaller* d : doors) {
            if (d->advance()) busy = true;
            if (d->fd() >= 0 && !d->finished() && !d->failed()) fds.push_back({d->fd(), POLLIN, 0});
        }
        if (wait) poll(fds.data(), fds.size(), 1);
        return busy;
    };
    for (Caller* c : mine) {
        if (!start(*c)) return false;
        c->door->hold = true;
        doors.push_back(c->door.get());
        pass(false);
    }
    auto all_at_pageone = [&] {
        for (DoorCaller* d : doors)
            if (!d->waiting()) return false;
        return true;
    };
    while (!all_at_pageone()) {
        for (DoorCaller* d : doors)
            if (d->failed()) return false;
        if (Clock::now() >= deadline) return false;
        pass(true);
    }
    ++ready;
    while (ready.load() < threads) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto go = Clock::now();
    for (Caller* c : mine) {
        c->released = go;
        c->door->hold = false;
    }
    while (pass(true))
        if (Clock::now() >= deadline) return false;
    return true;
}

// n callers at once; false if any went wrong.
bool run(int n, std::vector<Caller>& out) {
    out.clear();
    out.resize(size_t(n));
    const unsigned threads = std::min<unsigned>(unsigned(n), std::max(1u, std::thread::hardware_concurrency() / 2));
    std::vector<std::thread> drivers;
    std::vector<char> in_time(threads, 0);
    std::atomic<unsigned> ready{0};
    for (unsigned t = 0; t < threads; ++t)
        drivers.emplace_back([&, t] {
            std::vector<Caller*> mine;
            for (size_t i = t; i < out.size(); i += threads) mine.push_back(&out[i]);
            in_time[t] = start_and_drive(mine, ready, threads);
            if (!in_time[t]) ready += threads;  // the others need not wait for this one
        });
    for (auto& d : drivers) d.join();
    bool ok = std::find(in_time.begin(), in_time.end(), 0) == in_time.end();
    for (Caller& c : out) {
        int st = 0;
        rusage ru{};
        if (!c.door) return false;
        if (!c.door->finished()) {
            std::fprintf(stderr, "a caller went wrong: %s\n", c.door->error().c_str());
            kill(c.pid, SIGKILL);
            ok = false;
        }
        wait4(c.pid, &st, 0, &ru);
        ok = ok && WIFEXITED(st) && WEXITSTATUS(st) == 0;
        c.session_ms = std::chrono::duration<double, std::milli>(c.door->ended - c.released).count();
        c.cpu_ms = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                   double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    }
    return ok;
}

// One caller on an 80x25 UTF-8 pseudo-terminal through the same tour, each key once the reader
// waits for it: its CPU in ms and its peak memory just before the last key; false on failure.
bool pty_caller(double& cpu_ms, double& rss_kb) {
    PtySession s(bare());
    const std::vector<testsupport::TourStep> tour = testsupport::bare_tour();
    for (size_t i = 1; i < tour.size(); ++i) {
        if (i + 1 == tour.size()) rss_kb = double(peak_rss_kb(s.pid()).value_or(0));
        if (!s.press(tour[i].keys)) return fail("a key", s), false;
    }
    const auto end = s.wait_exit();
    if (!end || !end->exited || end->code != 0) return fail("the end", s), false;
    const rusage& u = end->usage;
    cpu_ms = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    return true;
}

// Each caller's figures, one vector each.
struct Figures {
    std::vector<double> startup_ms, session_ms, cpu_ms, rss_kb;
    double max_rss_kb = 0;
};

Figures figures(const std::vector<Caller>& callers) {
    Figures f;
    for (const Caller& c : callers) {
        f.startup_ms.push_back(c.startup_ms);
        f.session_ms.push_back(c.session_ms);
        f.cpu_ms.push_back(c.cpu_ms);
        f.rss_kb.push_back(double(c.maxrss_kb));
        f.max_rss_kb = std::max(f.max_rss_kb, double(c.maxrss_kb));
    }
    return f;
}

}  // namespace

int main() {
    constexpr int kCallers = 100, kAlone = 21, kCrowds = 3;
    std::vector<Caller> alone_all, crowd_all, callers;
    for (int i = 0; i < kAlone; ++i) {
        if (!run(1, callers)) return std::fprintf(stderr, "a single session failed\n"), 1;
        alone_all.push_back(std::move(callers[0]));
    }
    for (int i = 0; i < kCrowds; ++i) {
        if (!run(kCallers, callers)) return std::fprintf(stderr, "a crowd of %d failed\n", kCallers), 1;
        for (Caller& c : callers) crowd_all.push_back(std::move(c));
    }
    std::vector<double> pty_cpu, pty_rss;
    for (int i = 0; i < kAlone; ++i) {
        double cpu = 0, rss = 0;
        if (!pty_caller(cpu, rss)) return 1;
        pty_cpu.push_back(cpu);
        pty_rss.push_back(rss);
    }
    const Figures one = figures(alone_all), many = figures(crowd_all);
    std::printf("door callers on socket pairs, bare mode, %d at once (all waiting at PageOne, then on\n"
                "together through a menu and two article pages to the closing screen) against one alone;\n"
                "medians over %d crowds and %d single sessions\n",
                kCallers, kCrowds, kAlone);
    auto line = [](const char* what, const std::vector<double>& m, const std::vector<double>& o, const char* unit) {
        std::printf("  %-31s %8.2f %s, alone %8.2f %s: %.2fx\n", what, median(m), unit, median(o), unit,
                    ratio(median(m), median(o)));
    };
    line("time per session from PageOne:", many.session_ms, one.session_ms, "ms");
    line("start-up to PageOne:", many.startup_ms, one.startup_ms, "ms");
    line("CPU per caller:", many.cpu_ms, one.cpu_ms, "ms");
    line("peak RSS per caller:", many.rss_kb, one.rss_kb, "kB");
    std::printf("  largest peak RSS of a caller: %.0f kB\n", many.max_rss_kb);
    std::printf("one caller on a pseudo-terminal, as telnetd and sshd give it (median of %d):\n", kAlone);
    std::printf("  CPU per caller:                 %8.2f ms, on a socket pair %8.2f ms: %.2fx\n", median(pty_cpu),
                median(one.cpu_ms), ratio(median(pty_cpu), median(one.cpu_ms)));
    std::printf("  peak RSS: %.0f kB (middle half %.0f-%.0f, largest %.0f)\n", median(pty_rss), quantile(pty_rss, 0.25),
                quantile(pty_rss, 0.75), *std::max_element(pty_rss.begin(), pty_rss.end()));
    Report report("serve_load_bench");
    report.at_most(format("time per session, %d callers at once", kCallers),
                   ratio_of_medians(many.session_ms, one.session_ms), 1.5, "x",
                   format(" one caller alone (%.1f ms)", median(one.session_ms)));
    report.at_most(format("CPU per caller, %d callers at once", kCallers), ratio_of_medians(many.cpu_ms, one.cpu_ms),
                   1.5, "x", format(" one caller alone (%.2f ms)", median(one.cpu_ms)));
    report.line(format("peak memory per caller, %d callers at once", kCallers), "<= 4096 kB",
                format("%.0f kB (middle half %.0f-%.0f of %zu; largest %.0f kB; alone %.0f kB)", median(many.rss_kb),
                       quantile(many.rss_kb, 0.25), quantile(many.rss_kb, 0.75), many.rss_kb.size(),
                       many.max_rss_kb, median(one.rss_kb)),
                median(many.rss_kb) > 0 && median(many.rss_kb) <= 4096);
    report.line("peak memory, one caller on a pseudo-terminal", "<= 4096 kB",
                format("%.0f kB (middle half %.0f-%.0f of %zu; largest %.0f kB)", median(pty_rss), quantile(pty_rss, 0.25),
                       quantile(pty_rss, 0.75), pty_rss.size(), *std::max_element(pty_rss.begin(), pty_rss.end())),
                median(pty_rss) > 0 && median(pty_rss) <= 4096);
    std::printf("\n");
    return 0;
}
