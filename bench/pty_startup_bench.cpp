// Start-up, as ratios measured in one run:
//  - from starting the reader in bare mode to PageOne complete on a pipe (standard input at its
//    end, so the reader ends right after PageOne), against `cat` of the same bytes into a pipe;
//  - peak resident memory of the reader (getrusage of the child) on the pipe and at PageOne on
//    a pseudo-terminal, against cat's (target at most 4 MB).
#include <fcntl.h>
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
    long maxrss_kb = 0;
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
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    r.us = us(Clock::now() - t0);
    r.maxrss_kb = ru.ru_maxrss;
    r.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    return r;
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
    long rss_reader = 0, rss_cat = 0;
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
        rss_reader = std::max(rss_reader, a.maxrss_kb);
        rss_cat = std::max(rss_cat, b.maxrss_kb);
    }
    unlink(name);
    std::printf("start-up to PageOne in bare mode, onto a pipe (%zu bytes, median of %d)\n",
                first.out.size(), rounds);
    std::printf("  reader %8.1f us, cat of the same bytes %8.1f us: %.2fx\n", median(t_reader),
                median(t_cat), ratio(median(t_reader), median(t_cat)));
    std::printf("  peak RSS: reader %ld kB, cat %ld kB: %.2fx (target at most 4096 kB)\n", rss_reader,
                rss_cat, ratio(double(rss_reader), double(rss_cat)));

    // On a terminal: start, PageOne, I.
    PtySession s(bare());
    if (!s.press("I")) return fail("I", s), 1;
    auto end = s.wait_exit();
    if (!end) return fail("end", s), 1;
    std::printf("  peak RSS at PageOne on a pseudo-terminal: %ld kB (%.2fx cat's)\n\n",
                end->usage.ru_maxrss, ratio(double(end->usage.ru_maxrss), double(rss_cat)));
    return 0;
}
