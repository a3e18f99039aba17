#include "terminal/ending.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <new>

namespace terminal {
namespace {

// Read by signal handlers: plain data, written before the flag that publishes it.
constexpr int kMaxArmed = 2;  // the input terminal and a separate output terminal
volatile sig_atomic_t g_armed = 0;
int g_modes_fd[kMaxArmed] = {-1, -1};
bool g_modes_keys[kMaxArmed] = {};
termios g_modes[kMaxArmed]{};
int g_out_fd = -1;
char g_bytes[kMaxRestoreBytes];
volatile sig_atomic_t g_len = 0;

volatile sig_atomic_t g_signal = 0;
volatile int64_t g_since = 0;

// Writes what fits now on a non-blocking descriptor. The bytes written.
size_t write_now(int fd, const char* p, size_t n) {
    size_t done = 0;
    for (int tries = 0; done < n && tries < 8; ++tries) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w > 0) done += size_t(w);
        else if (!(w < 0 && errno == EINTR)) break;
    }
    return done;
}

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT};
struct sigaction g_fault_previous[std::size(kFaults)];

// The terminal first, then the fault goes on as before: a real fault recurs when the
// instruction runs again; a sent or raised one is raised again, to be delivered on return.
void on_fault(int sig, siginfo_t* info, void*) {
    restore_terminal();
    for (size_t k = 0; k < std::size(kFaults); ++k)
        if (kFaults[k] == sig) sigaction(sig, &g_fault_previous[k], nullptr);
    const bool recurs = info && info->si_code > 0 &&
                        (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE);
    if (!recurs) raise(sig);
}

volatile sig_atomic_t g_terminating = 0;

// The fault handlers' stack: a stack overflow leaves none to run them on. Untouched pages of it
// cost no memory.
alignas(16) char g_fault_stack[64 * 1024];

// A stack set up before (a sanitizer sets up its own) is kept.
void give_faults_a_stack() {
    stack_t now{};
    if (sigaltstack(nullptr, &now) == 0 && !(now.ss_flags & SS_DISABLE)) return;
    stack_t st{};
    st.ss_sp = g_fault_stack;
    st.ss_size = sizeof g_fault_stack;
    sigaltstack(&st, nullptr);
}

[[noreturn]] void on_terminate() {
    restore_terminal();
    // With no exception at hand, most likely there was no memory to throw one.
    const char* why = "quillrest: cannot go on: out of memory or an internal fault\n";
    if (!g_terminating) {  // a rethrow that cannot allocate terminates again: once only
        g_terminating = 1;
        if (std::exception_ptr e = std::current_exception()) {
            why = "quillrest: stopped by an internal fault\n";
            try {
                std::rethrow_exception(e);
            } catch (const std::bad_alloc&) {
                why = "quillrest: out of memory\n";
            } catch (...) {
            }
        }
    }
    say(why);
    _exit(1);
}

}  // namespace

// ---- the restore record

void arm_modes(int fd, const termios& saved, bool keys) {
    const int k = g_armed;
    if (k >= kMaxArmed) return;
    g_modes_fd[k] = fd;
    g_modes_keys[k] = keys;
    g_modes[k] = saved;
    g_armed = k + 1;
}

void disarm_modes() { g_armed = 0; }

bool put_back_modes() {
    if (!g_armed) return false;
    int saved = errno;
    for (int k = 0; k < g_armed; ++k) {
        // Not while another job has the terminal: it is in that job's modes, not ours.
        if (!owns_terminal(g_modes_fd[k])) continue;
        if (g_modes_keys[k]) tcflush(g_modes_fd[k], TCIFLUSH);
        for (int tries = 0; tries < 8; ++tries)
            if (tcsetattr(g_modes_fd[k], TCSANOW, &g_modes[k]) == 0 || errno != EINTR) break;
    }
    errno = saved;
    return true;
}

bool owns_terminal(int fd) {
    const pid_t fg = tcgetpgrp(fd);
    return fg < 0 || fg == getpgrp();
}

void set_restore_output(int fd, std::string_view bytes) {
    g_len = 0;  // a handler sees no half-copied bytes
    g_out_fd = fd;
    const size_t n = std::min(bytes.size(), kMaxRestoreBytes);
    std::copy_n(bytes.data(), n, g_bytes);
    g_len = sig_atomic_t(n);
}

// Writes p without blocking (the descriptor is non-blocking meanwhile); with make_room, output
// a terminal has not taken yet is dropped when p does not fit. True when p went out whole.
bool write_without_blocking(int fd, const char* p, size_t n, bool make_room) {
    int saved = errno;
    const int flags = fcntl(fd, F_GETFL);
    const bool switched = flags >= 0 && !(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    bool whole = write_now(fd, p, n) == n;
    if (!whole && make_room && tcflush(fd, TCOFLUSH) == 0) whole = write_now(fd, p, n) == n;
    if (switched) fcntl(fd, F_SETFL, flags);
    errno = saved;
    return whole;
}

bool write_restore_output(bool make_room) {
    const int fd = g_out_fd;
    const size_t n = size_t(g_len);
    if (fd < 0 || n == 0) return true;
    return write_without_blocking(fd, g_bytes, n, make_room);
}

void say(const char* line) { write_without_blocking(2, line, std::strlen(line), false); }

void restore_terminal() {
    write_restore_output(true);
    put_back_modes();
}

// ---- the ending record

int64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

int64_t monotonic_ms() { return monotonic_us() / 1000; }

void note_ending_signal(int sig) {
    if (g_signal) return;
    g_since = monotonic_ms();
    g_signal = sig;
}

int ending_signal() { return g_signal; }
int64_t ending_since_ms() { return g_since; }

bool ending() { return g_signal != 0; }

void forget_ending() {
    g_signal = 0;
    g_since = 0;
}

// ---- last resorts

void guard_process() {
    std::set_terminate(on_terminate);
    give_faults_a_stack();
    for (size_t k = 0; k < std::size(kFaults); ++k) {
        struct sigaction sa{};
        sa.sa_sigaction = on_fault;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(kFaults[k], &sa, &g_fault_previous[k]);
    }
    for (int sig : {SIGPIPE, SIGXFSZ}) {
        struct sigaction ign{};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(sig, &ign, nullptr);
    }
}

void raise_with_default_action(int sig) {
    struct sigaction dfl{}, mine{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, &mine);
    sigset_t set, before;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, &before);
    raise(sig);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(sig, &mine, nullptr);
}

void end_as_signal(int sig) {
    raise_with_default_action(sig);
    _exit(128 + sig);
}

}  // namespace terminal
