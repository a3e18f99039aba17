// Many callers at once, as a board serves them: each caller is one reader run as a door on a
// socket pair (its standard input and output), touring PageOne, a section menu and two article
// pages to the closing screen, each key sent once the reader waits for it. Measured in one run:
//  - the time per session with 100 callers at once against one caller alone;
//  - CPU (user + system, getrusage of each reader) and peak resident memory (VmHWM just before
//    the last key) per caller, with 100 callers against one alone.
// The callers' side is spread over a few threads, so that watching a hundred readers does not
// become the bottleneck it measures.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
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

// The peak resident memory of a process, from /proc (of the program it runs now: a rusage
// maximum would count the forked copy of this program before the exec).
long peak_rss_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long kb = 0;
    while (f >> key) {
        if (key == "VmHWM:") {
            f >> kb;
            break;
        }
    }
    return kb;
}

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
        if (step == last) self->maxrss_kb = peak_rss_kb(self->pid);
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

struct Figures {
    double startup_ms, session_ms, cpu_ms, rss_kb, max_rss_kb;
};

Figures figures(const std::vector<Caller>& callers) {
    std::vector<double> up, t, cpu, rss;
    double max_rss = 0;
    for (const Caller& c : callers) {
        up.push_back(c.startup_ms);
        t.push_back(c.session_ms);
        cpu.push_back(c.cpu_ms);
        rss.push_back(double(c.maxrss_kb));
        max_rss = std::max(max_rss, double(c.maxrss_kb));
    }
    return {median(up), median(t), median(cpu), median(rss), max_rss};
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
    const Figures one = figures(alone_all), many = figures(crowd_all);
    std::printf("door callers on socket pairs, bare mode, %d at once (all waiting at PageOne, then on\n"
                "together through a menu and two article pages to the closing screen) against one alone;\n"
                "medians over %d crowds and %d single sessions\n",
                kCallers, kCrowds, kAlone);
    std::printf("  time per session from PageOne: %8.1f ms, alone %8.1f ms: %.2fx\n", many.session_ms,
                one.session_ms, ratio(many.session_ms, one.session_ms));
    std::printf("  start-up to PageOne:           %8.1f ms, alone %8.1f ms: %.2fx\n", many.startup_ms,
                one.startup_ms, ratio(many.startup_ms, one.startup_ms));
    std::printf("  CPU per caller:                %8.2f ms, alone %8.2f ms: %.2fx\n", many.cpu_ms, one.cpu_ms,
                ratio(many.cpu_ms, one.cpu_ms));
    std::printf("  peak RSS per caller:           %8.0f kB, alone %8.0f kB: %.2fx (largest %.0f kB)\n\n",
                many.rss_kb, one.rss_kb, ratio(many.rss_kb, one.rss_kb), many.max_rss_kb);
    return 0;
}
