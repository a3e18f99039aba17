// Start-up, as ratios measured in one run:
//  - from starting the reader in bare mode to PageOne complete on a pipe (standard input at its
//    end, so the reader ends right after PageOne), against `cat` of the same bytes into a pipe;
//    goal at most 1.0x;
//  - peak resident memory of the reader onto a file and at PageOne on a pseudo-terminal, against
//    cat's onto a file; goal at most 4096 kB. Each program's own peak (VmHWM, read at its exit
//    under ptrace or while it waits for a key), not the rusage of a forked child, which starts
//    with the resident pages of the parent it was forked from.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"

using namespace bench;

namespace {

struct Run {
    double us = 0;
    std::string out;
    bool ok = false;
};

// Starts argv with standard input /dev/null and standard output a pipe, reads the pipe to its
// end and waits for the process.
Run run_to_pipe(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run r;
    int p[2];
    if (pipe(p) != 0) return r;
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(p[1]);
    char buf[1 << 16];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.us = us(Clock::now() - t0);
    r.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    return r;
}

// Runs argv onto a file under ptrace and returns its own peak resident memory in kB, read at its
// exit stop (0 when that failed).
long peak_kb(const std::vector<std::string>& args, const char* out) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        int file = open(out, O_WRONLY | O_TRUNC);
        dup2(null, 0);
        dup2(file, 1);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    long kb = 0;
    int st = 0;
    bool first = true;
    while (waitpid(pid, &st, 0) == pid && WIFSTOPPED(st)) {
        int sig = WSTOPSIG(st);
        if (first) {  // stopped after the exec
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
            first = false;
            sig = 0;
        } else if (st >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
            kb = peak_rss_kb(pid).value_or(0);
            sig = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(long(sig)));
    }
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? kb : 0;
}

}  // namespace

int main() {
    const std::string reader = QUILLREST_BINARY;
    char name[] = "/tmp/quill-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return 1;

    Run first = run_to_pipe({reader, "/0"});
    if (!first.ok || first.out.empty()) {
        std::fprintf(stderr, "the reader did not run to a pipe\n");
        return 1;
    }
    if (write(fd, first.out.data(), first.out.size()) != ssize_t(first.out.size())) return 1;
    close(fd);

    const int rounds = 41;
    std::vector<double> t_reader, t_cat;
    for (int i = 0; i < rounds; ++i) {
        Run a = run_to_pipe({reader, "/0"});
        Run b = run_to_pipe({"/bin/cat", name});
        if (!a.ok || !b.ok || a.out != first.out || b.out != first.out) {
            std::fprintf(stderr, "a run went wrong\n");
            unlink(name);
            return 1;
        }
        t_reader.push_back(a.us);
        t_cat.push_back(b.us);
    }
    std::vector<double> rss_reader, rss_cat;
    const TempFile out("");
    for (int i = 0; i < 5; ++i) {
        rss_reader.push_back(double(peak_kb({reader, "/0"}, out.path.c_str())));
        rss_cat.push_back(double(peak_kb({"/bin/cat", name}, out.path.c_str())));
    }
    unlink(name);
    // On a terminal: start, PageOne, and the peak while it waits there.
    PtySession s(bare());
    if (!s.wait_for_key_wait()) return fail("PageOne", s), 1;
    const long rss_pty = peak_rss_kb(s.pid()).value_or(0);
    if (!s.press("I") || !s.wait_exit()) return fail("I", s), 1;

    std::printf("start-up to PageOne in bare mode, onto a pipe (%zu bytes, %d runs each, interleaved)\n",
                first.out.size(), rounds);
    std::printf("  reader %8.1f us, cat of the same bytes %8.1f us (medians)\n", median(t_reader), median(t_cat));
    std::printf("  own peak resident memory onto a file: reader %.0f kB, cat %.0f kB: %.2fx; at PageOne on a"
                " pseudo-terminal: reader %ld kB\n",
                median(rss_reader), median(rss_cat), ratio(median(rss_reader), median(rss_cat)), rss_pty);
    Report report("pty_startup_bench");
    report.at_most("start-up to PageOne onto a pipe", ratio_of_medians(t_reader, t_cat), 1.00, "x",
                   " cat of the same bytes");
    report.line("peak memory, onto a file", "<= 4096 kB",
                format("%.0f kB = %.2fx cat's %.0f kB", median(rss_reader), ratio(median(rss_reader), median(rss_cat)),
                       median(rss_cat)),
                median(rss_reader) > 0 && median(rss_reader) <= 4096);
    report.line("peak memory, at PageOne on a pseudo-terminal", "<= 4096 kB",
                format("%ld kB = %.2fx cat's", rss_pty, ratio(double(rss_pty), median(rss_cat))),
                rss_pty > 0 && rss_pty <= 4096);
    std::printf("\n");
    return 0;
}
