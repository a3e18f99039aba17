// Shared by the pseudo-terminal benchmarks: a stand-in program that answers keys with bytes
// recorded from the reader (each answer in one write, the ideal a reader could reach), timing
// helpers and the medians the figures are made of.
#pragma once
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/display.h"
#include "tests/support/pty_session.h"

namespace bench {

using testsupport::Clock;
using testsupport::PtyOptions;
using testsupport::PtySession;

inline double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// The replay: answers[0] is written at start, then for each key (keys[i] bytes read from the
// terminal, in raw mode) answers[i + 1] goes out in one write. Runs in the forked child, so it
// only reads and writes.
struct Replay {
    std::vector<std::string> answers;
    std::vector<size_t> keys;
};

inline void write_once(int fd, std::string_view s) { console::FdSink(fd).write(s.data(), s.size()); }

inline std::function<int()> replayer(const Replay& r) {
    return [&r]() -> int {
        termios t{};
        tcgetattr(0, &t);
        cfmakeraw(&t);
        tcsetattr(0, TCSANOW, &t);
        if (!r.answers.empty() && !r.answers[0].empty()) write_once(1, r.answers[0]);
        char buf[64];
        for (size_t i = 0; i < r.keys.size(); ++i) {
            size_t got = 0;
            while (got < r.keys[i]) {
                ssize_t n = ::read(0, buf, std::min(sizeof buf, r.keys[i] - got));
                if (n > 0) got += size_t(n);
                else if (n < 0 && errno == EINTR) continue;
                else return 1;
            }
            if (i + 1 < r.answers.size() && !r.answers[i + 1].empty()) write_once(1, r.answers[i + 1]);
        }
        return 0;
    };
}

// One key and its answer: presses once the program waits, waits until the answer is in (the
// byte count known from an earlier round, or else until the program waits again) and returns
// the times from the key to the first and to the last byte of the answer, and the answer.
struct Answer {
    double first_us = 0, last_us = 0;
    std::string bytes;
    bool ok = false;
};

inline Answer answer(PtySession& s, std::string_view key, size_t expect = 0) {
    Answer a;
    if (!s.wait_for_key_wait()) return a;
    const size_t mark = s.output_size();
    if (!s.press(key)) return a;
    const auto sent = s.sent_at();
    if (expect > 0) {
        if (!s.wait_output(mark + expect, testsupport::kPatience)) return a;
    } else {
        if (!s.wait_for_key_wait()) return a;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the last bytes in flight
        s.wait_for_key_wait();
    }
    const size_t end = expect > 0 ? mark + expect : s.output_size();
    if (end == mark) {
        a.ok = true;
        return a;
    }
    a.first_us = us(s.arrival(mark) - sent);
    a.last_us = us(s.arrival(end - 1) - sent);
    a.bytes = s.output(mark).substr(0, end - mark);
    a.ok = true;
    return a;
}

inline void fail(const char* what, const PtySession& s) {
    std::fprintf(stderr, "benchmark step failed: %s\n%s\n", what, s.describe().c_str());
}

inline PtyOptions bare() {
    PtyOptions o;
    o.args = {"/0"};
    o.screen = false;
    return o;
}

inline PtyOptions normal() {
    PtyOptions o;
    o.screen = false;
    return o;
}

}  // namespace bench
