/*
 * Runs a program on a pseudo-terminal for tests, types keys into it and records what it writes.
 * start() forks the child, and a reader thread then moves bytes from the terminal's master into
 * out_, and into the emulated screen if there is one, sending the answers to terminal queries
 * back. That shared state is guarded by mu_, and cv_ wakes the test thread when output comes.
 * Whether the program waits for a key is not guessed from its output but read from /proc: its
 * state, the system call it sleeps in and its count of bytes read. press() builds on this, sending
 * keys only at a key wait and returning once they were read.
 */
#include "tests/support/pty_session.h"

#include "screen/display.h"
#include "terminal/fd_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

void set_cloexec(int fd) {
    if (fd >= 0) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Resets the caller's variable to -1, so closing the same member again does nothing. The
// destructor relies on this after hang_up() or close_input().
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}


// A file that cannot be opened and an empty one both give an empty string, so callers cannot tell
// them apart.
std::string read_file(const std::string& path) {
    std::ifstream f(path);
    if (!f) return {};
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(Ms(ms)); }

// The system calls that wait for input, and which argument says "no timeout".
enum class WaitCall { None, ReadFd0, ReadOther, PollInt, PollPtr };

// Call numbers and argument positions differ by architecture, hence the two tables. An int timeout
// means "none" when negative, and the cast restores its sign: poll with -1 may show as 0xffffffff,
// and int() makes that -1 again. A timeout passed by pointer means "none" when the pointer is
// null.
WaitCall classify(long nr, const unsigned long (&a)[6], bool& infinite) {
    infinite = false;
#if defined(__x86_64__)
    switch (nr) {
    case 0: infinite = true; return a[0] == 0 ? WaitCall::ReadFd0 : WaitCall::ReadOther;  // read
    case 7: infinite = int(a[2]) < 0; return WaitCall::PollInt;                      // poll
    case 271: infinite = a[2] == 0; return WaitCall::PollPtr;                        // ppoll
    case 23: infinite = a[4] == 0; return WaitCall::PollPtr;                         // select
    case 270: infinite = a[4] == 0; return WaitCall::PollPtr;                        // pselect6
    case 232: case 281: infinite = int(a[3]) < 0; return WaitCall::PollInt;          // epoll
    case 441: infinite = a[3] == 0; return WaitCall::PollPtr;                        // epoll_pwait2
    default: return WaitCall::None;
    }
#elif defined(__aarch64__)
    switch (nr) {
    case 63: infinite = true; return a[0] == 0 ? WaitCall::ReadFd0 : WaitCall::ReadOther;
    case 73: infinite = a[2] == 0; return WaitCall::PollPtr;   // ppoll
    case 72: infinite = a[4] == 0; return WaitCall::PollPtr;   // pselect6
    case 22: infinite = int(a[3]) < 0; return WaitCall::PollInt;  // epoll_pwait
    case 441: infinite = a[3] == 0; return WaitCall::PollPtr;
    default: return WaitCall::None;
    }
#else
    (void)nr;
    (void)a;
    // On other architectures no call is recognised, so input_wait() never reports a key wait
    // there.
    return WaitCall::None;
#endif
}

// Only ppoll's timeout is followed into the process's memory by input_wait(). The other calls with
// a non-null timeout pointer stay timed waits, however long.
bool is_ppoll(long nr) {
#if defined(__x86_64__)
    return nr == 271;
#elif defined(__aarch64__)
    return nr == 73;
#else
    return false;
#endif
}

// A timeout longer than any wait for the rest of a key or for the terminal's answer: a key wait
// that ends the program after an idle limit. Read from the waiting process's memory.
bool long_timeout(pid_t pid, unsigned long address) {
    constexpr time_t kLongerThanAnyKeyWait = 10;  // seconds: ESCDELAY's largest
    timespec ts{};
    const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // In /proc/PID/mem the file offset is the address in that process. A failed or short read
    // gives false, which leaves the wait classed as timed. Whole seconds are compared, so 10.5 s
    // does not count as long and 11 s does.
    const bool got = pread(fd, &ts, sizeof ts, off_t(address)) == ssize_t(sizeof ts);
    close(fd);
    return got && ts.tv_sec > kLongerThanAnyKeyWait;
}

// A read of another descriptor counts when it is the same file as standard input (a pager
// reading keys from /dev/tty, say).
bool same_file_as_input(pid_t pid, int fd) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    struct stat a {}, b {};
    return stat((dir + std::to_string(fd)).c_str(), &a) == 0 && stat((dir + "0").c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// A timed wait that lasts this long with no output counts as a key wait.
constexpr Ms kTimedWaitIsKeyWait{500};

}  // namespace

// The loop takes unsigned char so that bytes from 0x80 up are not negative and do not fall under
// the control-character test. They pass through unchanged, while 0x01 becomes \x01.
std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\x1b') out += "\\e";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c < 0x20 || c == 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else
            out += char(c);
    }
    return out;
}

std::string ExitStatus::describe() const {
    if (exited) return "exit status " + std::to_string(code);
    if (signal) return "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "not ended";
}

// An empty result means the two sets of modes agree. Flags are printed in octal, and std::dec
// afterwards keeps the later numbers decimal.
std::string termios_diff(const termios& a, const termios& b) {
    std::ostringstream out;
    auto flag = [&](const char* name, tcflag_t x, tcflag_t y) {
        if (x != y) out << name << " 0" << std::oct << x << " vs 0" << y << std::dec << "; ";
    };
    flag("c_iflag", a.c_iflag, b.c_iflag);
    flag("c_oflag", a.c_oflag, b.c_oflag);
    flag("c_cflag", a.c_cflag, b.c_cflag);
    flag("c_lflag", a.c_lflag, b.c_lflag);
    if (a.c_line != b.c_line) out << "c_line " << int(a.c_line) << " vs " << int(b.c_line) << "; ";
    for (int i = 0; i < NCCS; ++i)
        if (a.c_cc[i] != b.c_cc[i])
            out << "c_cc[" << i << "] " << int(a.c_cc[i]) << " vs " << int(b.c_cc[i]) << "; ";
    if (cfgetispeed(&a) != cfgetispeed(&b)) out << "input speed differs; ";
    if (cfgetospeed(&a) != cfgetospeed(&b)) out << "output speed differs; ";
    return out.str();
}

// Looks only at the bytes written, and an empty result means nothing was left changed. Each
// setting is judged by its last change, so it may be switched on and off many times on the way.
std::string given_back_problems(std::string_view out) {
    std::string p;
    size_t at = 0;
    bool whole = true;
    while ((at = out.find("\x1b[", at)) != std::string_view::npos) {
        size_t end = at + 2;
        while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';')) ++end;
        // Only an r with no parameters resets the region: ESC [ r ends right at at + 2, whereas
        // ESC [ 2 ; 5 r ends three bytes later and marks it as set. Private sequences stop the
        // scan at their question mark and so do not matter here.
        if (end < out.size() && out[end] == 'r') whole = end == at + 2;
        at = end;
    }
    if (!whole) p += "the scroll region is left set; ";
    // True when the setting was never switched on, or when the last "off" stands after the last
    // "on".
    auto after = [&](std::string_view on, std::string_view off) {
        const size_t last_on = out.rfind(on);
        return last_on == std::string_view::npos ||
               (out.rfind(off) != std::string_view::npos && out.rfind(off) > last_on);
    };
    if (!after("\x1b[?1049h", "\x1b[?1049l")) p += "the alternate screen is left on; ";
    if (!after("\x1b[?25l", "\x1b[?25h")) p += "the cursor is left hidden; ";
    return p;
}

PtySession::PtySession(PtyOptions options) : opts_(std::move(options)) {
    std::signal(SIGPIPE, SIG_IGN);  // a key sent to a program that has gone must not end us
    start(opts_);
}

// A failure before or at the fork sets error_ and returns with no reader thread running. A failed
// exec also sets error_ but carries on, since there is still a child to reap.
void PtySession::start(PtyOptions& o) {
    if (o.program.empty()) {
#ifdef QUILLREST_BINARY
        o.program = QUILLREST_BINARY;
#endif
    }
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(o.cols);
    ws.ws_row = static_cast<unsigned short>(o.rows);
    // A terminal pair, both ends closed on exec, with the modes it starts with.
    auto open_pair = [&](int& master, int& slave, termios& modes) {
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
            error_ = std::string("openpty: ") + strerror(errno);
            return false;
        }
        set_cloexec(master);
        set_cloexec(slave);
        // Read before the program runs, so that the modes it leaves behind can be compared with
        // those it was given.
        tcgetattr(slave, &modes);
        return true;
    };
    // A pipe, both ends closed on exec.
    auto open_pipe = [&](int& r, int& w) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            error_ = std::string("pipe: ") + strerror(errno);
            return false;
        }
        r = p[0];
        w = p[1];
        return true;
    };
    if (!open_pair(master_, slave_, initial_)) return;
    initial_input_ = initial_;
    // A child_in of -1 tells the child to close descriptor 0 altogether.
    int child_in = slave_, pipe_r = -1;
    if (o.input == PtyOptions::Input::Pipe) {
        if (!open_pipe(pipe_r, pipe_w_)) return;
        child_in = pipe_r;
        input_fd_ = pipe_w_;
    } else if (o.input == PtyOptions::Input::OtherTerminal) {
        if (!open_pair(in_master_, in_slave_, initial_input_)) return;
        child_in = in_slave_;
        input_fd_ = in_master_;
    } else if (o.input == PtyOptions::Input::Closed) {
        child_in = -1;
    } else {
        input_fd_ = master_;
    }
    int child_out = slave_;
    // Standard error stays on the terminal even when standard output goes to the pipe. The reader
    // thread reads only the master, so piped bytes do not show up in output().
    if (o.output == PtyOptions::Output::Pipe && !open_pipe(out_r_, child_out)) return;

    // Everything the child needs is made before fork: no allocation after it.
    std::map<std::string, std::string> env;
    // The environment is built from nothing rather than copied, so a variable set where the tests
    // run does not change the program's behaviour unless it is named here.
    const char* path = std::getenv("PATH");
    env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
    const char* home = std::getenv("HOME");
    env["HOME"] = home ? home : "/tmp";
    env["TERM"] = "xterm-256color";
    env["LANG"] = "C.UTF-8";
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) env[keep] = v;
    for (const auto& [k, v] : o.env) {
        // An empty value removes a variable: TERM given as "" leaves the program with no TERM at
        // all.
        if (v.empty())
            env.erase(k);
        else
            env[k] = v;
    }
    std::vector<std::string> env_strings, arg_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    // Pointers are taken only once the vector of strings is complete, because a later push_back
    // could move the strings and leave the pointers dangling. The same holds for the arguments
    // below.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    arg_strings.push_back(o.program);
    for (const auto& a : o.args) arg_strings.push_back(a);
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const char* cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();

    // Since err_pipe closes on exec, the parent reads end-of-file when the program has started and
    // an errno value when it has not. pid_pipe carries the program's pid back when a job-control
    // parent stands in between.
    int err_pipe[2], pid_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(pid_pipe, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + strerror(errno);
        return;
    }

    const pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + strerror(errno);
        return;
    }
    if (pid == 0) {
        // The child: only async-signal-safe calls from here on.
        ::close(master_);
        if (in_master_ >= 0) ::close(in_master_);
        if (pipe_w_ >= 0) ::close(pipe_w_);
        ::close(err_pipe[0]);
        ::close(pid_pipe[0]);
        // The signal mask and ignored signals survive exec. Without this reset the program would
        // inherit the SIGPIPE setting made in the constructor, for one.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < 32; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        for (const auto& [resource, value] : o.limits) {
            rlimit l{value, value};
            setrlimit(resource, &l);
        }
        // Only a session leader without a controlling terminal can take one, so setsid() has to
        // come first. With it the program gets the terminal's signals, such as those for Ctrl-C
        // and a change of size.
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);

        // Sends errno to the waiting parent. _exit leaves without running the test process's exit
        // handlers or flushing its copied stdio buffers.
        auto fail = [&](int e) {
            ssize_t r = ::write(err_pipe[1], &e, sizeof e);
            (void)r;
            _exit(127);
        };
        auto become_program = [&] {
            if (child_in < 0) ::close(0);
            else if (dup2(child_in, 0) < 0) fail(errno);
            // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 stay open in the
            // program while the originals close at execve.
            if (dup2(child_out, 1) < 0 || dup2(slave_, 2) < 0) fail(errno);
            if (cwd && chdir(cwd) != 0) fail(errno);
            // A function run in place of a program never reaches exec, so the error pipe must be
            // closed by hand. Otherwise the parent would stay in its read until the function
            // ended.
            if (o.child) {
                ::close(err_pipe[1]);
                _exit(o.child());
            }
            execve(argv[0], argv.data(), envp.data());
            fail(errno);
        };

        if (!o.job_control) {
            ::close(pid_pipe[1]);
            become_program();
        }
        // A shell-like parent: the program runs in its own process group, in the foreground.
        const pid_t job = fork();
        if (job < 0) fail(errno);
        if (job == 0) {
            setpgid(0, 0);
            // Waits up to 10000 times 0.5 ms, about 5 s, to be the foreground group. A program
            // that changed the terminal's modes from the background would be stopped by SIGTTOU.
            for (int i = 0; i < 10000 && tcgetpgrp(slave_) != getpid(); ++i) usleep(500);
            ::close(pid_pipe[1]);
            become_program();
        }
        // Both sides call setpgid, so the group exists whichever of them runs first. tcsetpgrp
        // would fail without it.
        setpgid(job, job);
        tcsetpgrp(slave_, job);
        // After this the parent closes its own ends of both pipes, so the end of the error pipe
        // depends on the job alone.
        ssize_t r = ::write(pid_pipe[1], &job, sizeof job);
        (void)r;
        ::close(pid_pipe[1]);
        ::close(err_pipe[1]);
        int st = 0;
        while (waitpid(job, &st, 0) < 0 && errno == EINTR) {
        }
        // Ends the way the job ended, so wait_exit() sees the program's own status through this
        // process. A job killed by signal 15 makes this one die of signal 15 too; 128 + 15 = 143
        // is used only if the signal does not end it.
        if (WIFEXITED(st)) _exit(WEXITSTATUS(st));
        const int sig = WIFSIGNALED(st) ? WTERMSIG(st) : SIGKILL;
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::kill(getpid(), sig);
        _exit(128 + sig);
    }

    // child_pid_ is the process to reap, program_pid_ the one to watch and signal. They differ
    // only under job control.
    child_pid_ = program_pid_ = pid;
    ::close(err_pipe[1]);
    ::close(pid_pipe[1]);
    // The child's ends of the pipes are closed here, since a copy kept open would hide the end of
    // the stream from the other side. slave_ stays open: modes() needs it, and on Linux reads of
    // the master fail once the last slave is closed.
    if (pipe_r >= 0) ::close(pipe_r);
    if (child_out != slave_) ::close(child_out);
    int e = 0;
    ssize_t n;
    // Blocks until the exec succeeds, which gives 0 bytes, or the child reports an errno.
    while ((n = ::read(err_pipe[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(err_pipe[0]);
    if (n == ssize_t(sizeof e)) error_ = "cannot start " + o.program + ": " + strerror(e);
    if (o.job_control) {
        pid_t job = -1;
        while ((n = ::read(pid_pipe[0], &job, sizeof job)) < 0 && errno == EINTR) {
        }
        if (n == ssize_t(sizeof job)) program_pid_ = job;
        else if (error_.empty()) error_ = "job-control parent did not start the program";
    }
    ::close(pid_pipe[0]);

    // Non-blocking, so a read in the reader thread cannot hang and keep it from seeing stop_.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
#ifdef QUILL_HAVE_VTERM
    if (o.screen) vt_ = std::make_unique<VtermScreen>(o.cols, o.rows);
#endif
    // Started last, when vt_ is in place. It also comes after the fork, so the child is not copied
    // while this thread holds mu_.
    reader_ = std::thread([this] { reader_loop(); });
}

PtySession::~PtySession() {
    if (child_pid_ > 0 && !reaped_) {
        // Killing the job-control parent would leave the program alive, so the program goes first.
        // After reaping, neither pid is used, as the system may have given it to another process.
        if (program_pid_ != child_pid_) ::kill(program_pid_, SIGKILL);
        ::kill(child_pid_, SIGKILL);
        int st;
        while (waitpid(child_pid_, &st, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    // The thread must be joined before the descriptors close, because it polls and reads master_
    // without a lock.
    stop_reader();
    close_fd(master_);
    close_fd(slave_);
    close_fd(in_master_);
    close_fd(in_slave_);
    close_fd(pipe_w_);
    close_fd(out_r_);
}

void PtySession::reader_loop() {
    std::vector<char> buf(1 << 16);
    bool held = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (stop_) return;
            held = held_;
        }
        // While held, nothing is read: the terminal's buffer fills up and the program's writes
        // block in the end, as with a stalled terminal.
        if (held) {
            sleep_ms(5);
            continue;
        }
        pollfd p{master_, POLLIN, 0};
        // The short timeout lets the loop look at stop_ and held_ again even when no output comes.
        int r = poll(&p, 1, 20);
        if (r <= 0) continue;
        ssize_t n = ::read(master_, buf.data(), buf.size());
        if (n > 0) {
            const auto now = Clock::now();
            std::string answers;
            {
                std::lock_guard<std::mutex> lk(mu_);
                out_.append(buf.data(), size_t(n));
                // Stores the total size after this read with its time, which arrival() uses to
                // date an offset.
                chunks_.emplace_back(out_.size(), now);
#ifdef QUILL_HAVE_VTERM
                if (vt_) {
                    vt_->feed(std::string_view(buf.data(), size_t(n)));
                    answers = vt_->take_answers();
                }
#endif
                if (!opts_.screen) answers = answer_queries(std::string_view(buf.data(), size_t(n)));
                // Notified only after the bytes, their time and the screen are all updated, so a
                // waiter sees them in step.
                cv_.notify_all();
            }
            // Answers go back once what came before them has been taken in, as xterm's do; over
            // a slow link, that much later.
            if (!answers.empty() && !opts_.silent) {
                if (opts_.answer_delay.count() > 0) std::this_thread::sleep_for(opts_.answer_delay);
                terminal::FdSink(master_).write(answers.data(), answers.size());
            }
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // poll() returns at once on a closed terminal, so without the pause the loop would
            // spin.
            sleep_ms(5);  // the other side has gone; keep the session's view as it is
        }
    }
}

// Without a screen: device-attributes questions (ESC [ c, ESC [ 0 c), also split across reads,
// get the answer libvterm gives.
std::string PtySession::answer_queries(std::string_view chunk) {
    std::string out;
    for (char c : chunk) {
        // query_tail_ keeps the part of a question matched so far between calls. If one read ends
        // in ESC [ 0 and the next starts with c, the question is still complete and gets its
        // answer.
        query_tail_ += c;
        if (query_tail_ == "\x1b[c" || query_tail_ == "\x1b[0c") {
            out += "\x1b[?1;2c";
            query_tail_.clear();
        } else if (!std::string_view("\x1b[0c").starts_with(query_tail_) &&
                   !std::string_view("\x1b[c").starts_with(query_tail_)) {
            // The byte that breaks a match may itself start a new question, so an ESC is kept and
            // anything else clears the tail.
            query_tail_ = c == '\x1b' ? "\x1b" : "";
        }
    }
    return out;
}

// Can be called again: after hang_up() the thread is no longer joinable, and the destructor's call
// does nothing more.
void PtySession::stop_reader() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = true;
    }
    if (reader_.joinable()) reader_.join();
}

void PtySession::note(std::string what) {
    notes_ += what;
    notes_ += "\n";
}

size_t PtySession::output_size() const {
    std::lock_guard<std::mutex> lk(mu_);
    return out_.size();
}

std::string PtySession::output(size_t from) const {
    std::lock_guard<std::mutex> lk(mu_);
    // The check gives an empty string for an offset past the end, where substr would throw.
    return from < out_.size() ? out_.substr(from) : std::string();
}

Clock::time_point PtySession::arrival(size_t offset) const {
    std::lock_guard<std::mutex> lk(mu_);
    // Finds the first chunk that ends beyond the offset. With chunks ending at 100 and 250, offset
    // 99 belongs to the first and offset 100 to the second. An offset not yet received gives the
    // zero time point.
    for (const auto& [end, t] : chunks_)
        if (offset < end) return t;
    return Clock::time_point{};
}

// size is the total since the start, not an amount still to come.
bool PtySession::wait_output(size_t size, Ms timeout) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return out_.size() >= size; });
}

#ifdef QUILL_HAVE_VTERM
// The predicate runs with mu_ held, so it must not call output(), describe() or anything else that
// locks it. It is tested before the deadline, so even a zero timeout gets one look.
bool PtySession::wait_until(const std::function<bool(const VtermScreen&)>& pred, Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> lk(mu_);
    if (!vt_) return false;
    for (;;) {
        if (pred(*vt_)) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Waking at least every 25 ms also catches changes that send no notification, such as
        // resize().
        cv_.wait_until(lk, std::min(deadline, now + Ms(25)));
    }
}

void PtySession::with_screen(const std::function<void(const VtermScreen&)>& f) const {
    std::lock_guard<std::mutex> lk(mu_);
    if (vt_) f(*vt_);
}

// Returns an empty string on agreement, otherwise the differences found at the last look. With no
// emulated screen the initial text comes back.
std::string PtySession::wait_for_model(const screen::ScreenModel& m, Ms timeout) {
    std::string diff = "no screen\n";
    if (wait_until(
            [&](const VtermScreen& vt) {
                diff = agreement_diff(m, vt);
                return diff.empty();
            },
            timeout))
        return "";
    return diff;
}

std::string PtySession::screen_text() const {
    std::lock_guard<std::mutex> lk(mu_);
    if (!vt_) return {};
    std::string s;
    const screen::Pos c = vt_->cursor();
    for (int r = 1; r <= vt_->rows(); ++r) {
        char head[16];
        std::snprintf(head, sizeof head, "%2d|", r);
        s += head + vt_->row_text(r, 1, vt_->cols()) + "|\n";
    }
    s += "cursor " + std::to_string(c.row) + ";" + std::to_string(c.col) + "\n";
    return s;
}
#endif

char process_state(pid_t pid) {
    if (pid <= 0) return 0;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold spaces and parentheses, so the search is from the
    // right. In "12 (a) b) S 1" the state S stands two characters after the last one.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return 0;
    const char st = stat[paren + 2];
    // A zombie has ended and only waits to be reaped, so it counts as gone.
    return (st == 'Z' || st == 'X') ? 0 : st;
}

std::optional<ProcessIo> process_io(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream f("/proc/" + std::to_string(pid) + "/io");
    if (!f) return std::nullopt;
    ProcessIo io;
    bool any = false;
    std::string key;
    uint64_t value;
    while (f >> key >> value) {
        if (key == "rchar:") io.rchar = value, any = true;
        else if (key == "wchar:") io.wchar = value;
        else if (key == "syscr:") io.syscr = value;
        else if (key == "syscw:") io.syscw = value;
    }
    return any ? std::optional<ProcessIo>(io) : std::nullopt;
}

// Tells a wait for a key from other sleeps. The process must be asleep in one of the calls
// classify() knows, and a read must be from standard input or the same file.
InputWait input_wait(pid_t pid) {
    const char st = process_state(pid);
    if (st == 0) return InputWait::Gone;
    if (st != 'S') return InputWait::No;
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    if (!(f >> nr)) return InputWait::No;  // "running", or unreadable
    unsigned long a[6] = {};
    for (auto& x : a) {
        std::string hex;
        if (!(f >> hex)) return InputWait::No;
        x = std::strtoul(hex.c_str(), nullptr, 16);
    }
    bool infinite = false;
    const WaitCall call = classify(nr, a, infinite);
    if (call == WaitCall::None) return InputWait::No;
    if (!infinite && is_ppoll(nr)) infinite = long_timeout(pid, a[2]);
    if (call == WaitCall::ReadOther && !same_file_as_input(pid, int(a[0]))) return InputWait::No;
    // State and system call come from separate reads of /proc, so the process may have moved on in
    // between. This second look rejects most such mixed results.
    if (process_state(pid) != 'S') return InputWait::No;  // woke up meanwhile
    return infinite ? InputWait::ForKey : InputWait::Timed;
}

char PtySession::state() const { return reaped_ ? 0 : process_state(program_pid_); }

pid_t PtySession::key_pid() const {
    if (!opts_.key_reader) return program_pid_;
    // Asked again on each call until it gives a valid pid, which is then kept.
    if (key_pid_ <= 0) key_pid_ = opts_.key_reader();
    return key_pid_;
}

std::optional<PtySession::Io> PtySession::io() const {
    if (!opts_.key_reader && reaped_) return std::nullopt;
    return process_io(key_pid());
}

PtySession::Blocked PtySession::blocked() const {
    if (opts_.key_reader) return key_pid() > 0 ? input_wait(key_pid_) : Blocked::No;  // not yet there
    return reaped_ ? Blocked::Gone : input_wait(program_pid_);
}

bool PtySession::waiting_for_key() {
    const size_t size = output_size();
    const Blocked b = blocked();
    if (b == Blocked::ForKey) {
        timed_since_ = {};
        // The program may sleep while its last output is still on the way through the reader
        // thread. Only a wait that holds for 2 ms with no new bytes is accepted.
        sleep_ms(2);
        return blocked() == Blocked::ForKey && output_size() == size;
    }
    if (b == Blocked::Timed) {
        const auto now = Clock::now();
        // The start of a timed wait is remembered across calls, so the caller must keep polling
        // until 500 ms have passed. Any other state seen in between clears it.
        if (timed_since_ == Clock::time_point{}) timed_since_ = now;
        return now - timed_since_ >= kTimedWaitIsKeyWait;
    }
    timed_since_ = {};
    return false;
}

bool PtySession::wait_for_key_wait(Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    size_t size = output_size();
    timed_since_ = {};
    while (Clock::now() < deadline) {
        if (waiting_for_key()) return true;
        if (blocked() == Blocked::Gone) return false;
        // If output arrives 300 ms into a timed wait, the count restarts and another 500 ms are
        // needed.
        if (output_size() != size) {  // output again: a timed wait starts over
            size = output_size();
            timed_since_ = {};
        }
        sleep_ms(1);
    }
    return false;
}

bool PtySession::press(std::string_view keys, Ms timeout) {
    if (!wait_for_key_wait(timeout)) {
        note("did not come to wait for a key before \"" + printable(keys) + "\" (" +
             (blocked() == Blocked::Gone ? "it has ended" : "still busy") + ")");
        return false;
    }
    // The count must be taken before sending, or a quick program could read the keys first and the
    // growth would be missed.
    const std::optional<Io> before = io();
    sent_at_ = Clock::now();
    send(keys);
    if (!before) {  // no /proc/PID/io: give it a moment
        sleep_ms(50);
        return true;
    }
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const std::optional<Io> now = io();
        if (!now) return true;  // it has ended: the key was its last
        // rchar counts the bytes the process has read. From 1000, a three-byte key such as ESC O P
        // is taken as read at 1003.
        if (now->rchar >= before->rchar + keys.size()) return true;
        sleep_ms(1);
    }
    note("did not read \"" + printable(keys) + "\"");
    return false;
}

// Sends at once without waiting for a key wait, and does nothing when the input is closed.
void PtySession::send(std::string_view bytes) {
    if (input_fd_ < 0) return;
    terminal::FdSink(input_fd_).write(bytes.data(), bytes.size());
}

// A pipe gives the program end-of-file, and a separate input terminal hangs up. When input shares
// the main terminal, only sending stops, since the master still carries the output.
void PtySession::close_input() {
    if (opts_.input == PtyOptions::Input::Pipe) close_fd(pipe_w_);
    if (opts_.input == PtyOptions::Input::OtherTerminal) close_fd(in_master_);
    input_fd_ = -1;
}

void PtySession::close_output() { close_fd(out_r_); }

void PtySession::hold_output(bool held) {
    std::lock_guard<std::mutex> lk(mu_);
    held_ = held;
}

long PtySession::sleeping_in() const {
    if (state() != 'S') return -1;
    std::ifstream f("/proc/" + std::to_string(program_pid_) + "/syscall");
    long nr = -1;
    return (f >> nr) ? nr : -1;
}

void PtySession::hang_up() {
    stop_reader();
    // input_fd_ may be the same number as master_. Left set, it could later send keys to an
    // unrelated file that was given that number.
    if (input_fd_ == master_) input_fd_ = -1;
    close_fd(master_);
}

// Signals the program itself, not the job-control parent, and does nothing once the child is
// reaped.
void PtySession::kill(int sig) {
    if (program_pid_ > 0 && !reaped_) ::kill(program_pid_, sig);
}

std::optional<ExitStatus> PtySession::wait_exit(Ms timeout) {
    // A child can be reaped only once, so the first result is kept and returned to later callers.
    if (status_) return status_;
    if (child_pid_ <= 0) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int st = 0;
        rusage ru{};
        const pid_t r = wait4(child_pid_, &st, WNOHANG, &ru);
        if (r == child_pid_) {
            reaped_ = true;
            ExitStatus e;
            e.exited = WIFEXITED(st);
            e.code = e.exited ? WEXITSTATUS(st) : 0;
            e.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
            e.usage = ru;
            status_ = e;
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        // Tested after wait4, so a zero timeout still makes one non-blocking check. running()
        // depends on that, and may thereby reap the child and store its status.
        if (Clock::now() >= deadline) return std::nullopt;
        sleep_ms(2);
    }
}

bool PtySession::running() {
    if (child_pid_ <= 0 || reaped_) return false;
    return !wait_exit(Ms(0)).has_value();
}

// Works after the program has ended too, because the session holds its own slave end open.
termios PtySession::modes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

size_t PtySession::unread_input() const {
    int n = 0;
    return ioctl(slave_, FIONREAD, &n) == 0 ? size_t(n) : 0;
}

termios PtySession::input_modes() const {
    termios t{};
    tcgetattr(in_slave_ >= 0 ? in_slave_ : slave_, &t);
    return t;
}

void PtySession::resize(int cols, int rows) {
    {
        std::lock_guard<std::mutex> lk(mu_);
#ifdef QUILL_HAVE_VTERM
        // The emulator changes size before the terminal does, so what the program draws on
        // SIGWINCH meets a screen of the new size.
        if (vt_) vt_->resize(cols, rows);
#endif
    }
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH
}

// Gathers what a failed test needs to show. The helpers it calls lock mu_ themselves, so it must
// not be called with that lock held.
std::string PtySession::describe() const {
    std::ostringstream out;
    if (!error_.empty()) out << "error: " << error_ << "\n";
    out << notes_;
    const char st = state();
    if (opts_.key_reader) {
        const pid_t k = key_pid();
        const char kst = process_state(k);
        out << "key reader " << k << " state " << (kst ? std::string(1, kst) : "gone") << "\n";
    }
    out << "program " << program_pid_ << " state " << (st ? std::string(1, st) : "gone");
    if (st) {
        std::string sc = read_file("/proc/" + std::to_string(program_pid_) + "/syscall");
        std::string wchan = read_file("/proc/" + std::to_string(program_pid_) + "/wchan");
        if (!sc.empty() && sc.back() == '\n') sc.pop_back();
        out << ", syscall " << sc << ", wchan " << wchan;
    }
    if (status_) out << ", " << status_->describe();
    const std::string tail = output(output_size() > 300 ? output_size() - 300 : 0);
    out << "\noutput " << output_size() << " bytes, ending: " << printable(tail) << "\n";
#ifdef QUILL_HAVE_VTERM
    out << screen_text();
#endif
    return out.str();
}

}  // namespace testsupport
