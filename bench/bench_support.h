// Shared by the benchmarks: the result line every benchmark prints, the statistics its figures
// are made of, the stand-in program that answers keys with bytes recorded from the reader, and
// the timing of one key on a pseudo-terminal.
//
// The result line. Every figure that has a goal is printed once, after the lines that explain
// it, as
//     GOAL | <benchmark> | <figure> | <goal> | <measured> | MET
// with fields separated by " | " (no field holds a '|'); the last field is MET or MISSED, judged
// on the median unless the figure says otherwise (the worst of all Screens, say). <measured>
// gives the median, the spread over the repeats (the middle half, the 25th to 75th percentile)
// and the number of repeats; <goal> names the baseline measured in the same run where the
// figure is a ratio. scripts/bench.sh collects these lines, in the order
// printed, from the output of every benchmark, a bench/*_bench.cpp program or a bench/*_bench.sh
// script (run with the build directory as its argument), into the table it ends with; a
// benchmark added later needs only to print them.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "issue/records.h"
#include "tests/support/pty_session.h"

namespace bench {

using testsupport::Clock;
using testsupport::PtyOptions;
using testsupport::PtySession;

inline double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

inline double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// ---------------------------------------------------------------- statistics

// The q-quantile (0..1) by linear interpolation between the sorted values.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double pos = q * double(v.size() - 1);
    const size_t i = size_t(pos);
    const double f = pos - double(i);
    return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

inline double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// Median and the middle half of repeated measurements.
struct Spread {
    double median = 0, lo = 0, hi = 0;
    size_t n = 0;
};

inline Spread spread(const std::vector<double>& v) {
    return {quantile(v, 0.5), quantile(v, 0.25), quantile(v, 0.75), v.size()};
}

// Repeated times a against the baseline's repeated times b: the ratio of the medians, with the
// middle half of a against b's median as the spread (pairing single runs would add the noise
// of both).
inline Spread ratio_of_medians(const std::vector<double>& a, const std::vector<double>& b) {
    const double m = median(b);
    return {ratio(median(a), m), ratio(quantile(a, 0.25), m), ratio(quantile(a, 0.75), m), a.size()};
}

// ---------------------------------------------------------------- the result line

inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// "1.05x (middle half 1.01-1.09 of 8)" with the unit and precision given.
inline std::string describe(const Spread& s, const char* unit, int digits = 2) {
    return format("%.*f%s (middle half %.*f-%.*f of %zu)", digits, s.median, unit, digits, s.lo, digits,
                  s.hi, s.n);
}

class Report {
public:
    explicit Report(const char* benchmark) : name_(benchmark) {}

    // A figure and its goal, both as text; met decides the verdict.
    bool line(const std::string& figure, const std::string& goal, const std::string& measured, bool met) {
        std::printf("GOAL | %s | %s | %s | %s | %s\n", name_, figure.c_str(), goal.c_str(), measured.c_str(),
                    met ? "MET" : "MISSED");
        std::fflush(stdout);
        missed_ += !met;
        return met;
    }
    // Goals on the median of repeated measurements; `against` names the baseline.
    bool at_most(const std::string& figure, const Spread& s, double limit, const char* unit,
                 const std::string& against = "", int digits = 2) {
        return line(figure, format("<= %.*f%s", digits, limit, unit) + against,
                    describe(s, unit, digits), s.n > 0 && s.median <= limit);
    }
    bool at_least(const std::string& figure, const Spread& s, double limit, const char* unit,
                  const std::string& against = "", int digits = 2) {
        return line(figure, format(">= %.*f%s", digits, limit, unit) + against,
                    describe(s, unit, digits), s.n > 0 && s.median >= limit);
    }
    int missed() const { return missed_; }

private:
    const char* name_;
    int missed_ = 0;
};

// ---------------------------------------------------------------- callgrind

inline constexpr const char* kValgrind = "/usr/bin/valgrind";
inline bool have_valgrind() { return access(kValgrind, X_OK) == 0; }

// The instructions a callgrind output file counts in all (0 when it cannot be read).
inline double callgrind_total(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("totals: ", 0) == 0) return std::atof(line.c_str() + 8);
    return 0;
}

// ---------------------------------------------------------------- one CPU

// Runs this benchmark, and every program it starts from now on, on the one CPU it is on. On a
// shared or virtual machine a wake-up that crosses CPUs costs tens of microseconds, and the
// scheduler need not wake the small stand-in and the reader alike: on one CPU both meet the same
// costs, and a ratio is the programs' own work. Says so.
inline void share_one_cpu() {
    const int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0) CPU_SET(cpu, &set);
    if (cpu >= 0 && sched_setaffinity(0, sizeof set, &set) == 0)
        std::printf("(this benchmark and the programs it drives share CPU %d)\n", cpu);
    else
        std::printf("(could not keep to one CPU: the programs go where the scheduler puts them)\n");
}

// ---------------------------------------------------------------- processes

// Peak resident memory (VmHWM) of a running process in kB, from /proc. Unlike the rusage of a
// forked child, it counts only the program's own pages, not the parent's it started with.
inline std::optional<long> peak_rss_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long kb = 0;
    while (f >> key) {
        if (key == "VmHWM:" && f >> kb) return kb;
        f.ignore(1 << 12, '\n');
    }
    return std::nullopt;
}

// A file removed when the object goes.
struct TempFile {
    std::string path;
    explicit TempFile(std::string_view contents) {
        char name[] = "/tmp/quill-bench-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        path = name;
        for (size_t off = 0; off < contents.size();) {
            const ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
            if (n <= 0) break;
            off += size_t(n);
        }
        ::close(fd);
    }
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

// ---------------------------------------------------------------- the stand-in

// Timed rounds against the stand-in run in this many pairs of new sessions, so that where the
// machine happens to place a process (which moves two identical programs by several percent)
// evens out.
constexpr int kSessionPairs = 4;


// What the stand-in (bench/replay.cpp) does: answers[0] goes out at start, then for each key
// (keys[i] bytes read from the terminal, in raw mode) answers[i + 1] goes out in one write, and
// the terminal's reply to each question in it is read.
struct Replay {
    std::vector<std::string> answers;
    std::vector<size_t> keys;

    std::string recording() const {
        std::string r;
        auto u32 = [&r](size_t v) {
            const uint32_t x = uint32_t(v);
            r.append(reinterpret_cast<const char*>(&x), sizeof x);
        };
        for (size_t i = 0; i < answers.size(); ++i) {
            u32(i == 0 ? 0 : i - 1 < keys.size() ? keys[i - 1] : 0);
            u32(answers[i].size());
            u32(questions(answers[i]));
            r += answers[i];
        }
        return r;
    }

    // How many device-attributes questions (ESC [ c or ESC [ 0 c) the bytes hold.
    static size_t questions(std::string_view a) {
        size_t q = 0;
        for (size_t i = a.find("\x1b["); i != std::string_view::npos; i = a.find("\x1b[", i + 1))
            q += a.substr(i + 2, 1) == "c" || a.substr(i + 2, 2) == "0c";
        return q;
    }
};

// Runs the stand-in on a recording: the program is exec'd like the reader, started the same way.
struct StandIn {
    TempFile file;
    explicit StandIn(const Replay& r) : file(r.recording()) {}
    // blocking_read: the stand-in reads each key without first polling for it and a self-pipe.
    PtyOptions options(PtyOptions o, bool blocking_read = false) const {
        o.program = QUILL_REPLAY;
        o.args = {file.path};
        if (blocking_read) o.args.push_back("--blocking-read");
        return o;
    }
};

// ---------------------------------------------------------------- one key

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

// The paged article of a section menu with the most pages, and its section.
inline const issue::Item* longest_article(const issue::Section** in) {
    const issue::Issue& is = issue::the_issue();
    const issue::Item* best = nullptr;
    for (int i = 0; i < is.section_count; ++i) {
        const issue::Menu* m = is.sections[i].menu;
        for (int k = 0; m && k < m->count; ++k)
            if (m->items[k].kind == issue::Item::PagedArticle &&
                (!best || m->items[k].article->count > best->article->count))
                best = &m->items[k], *in = &is.sections[i];
    }
    return best;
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
