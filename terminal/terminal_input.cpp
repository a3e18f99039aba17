#include "terminal/terminal_input.h"

#include "terminal/ending.h"
#include "terminal/term_caps.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string_view>

namespace terminal {
using keys::Event;
using keys::KeyDecoder;

namespace {

// Shared with the signal handlers, so process-wide by nature. The saved modes and the bytes
// that give the terminal back are in the restore record (terminal/ending.h).
volatile sig_atomic_t g_redraw = 0;  // continued after a stop
volatile sig_atomic_t g_given_back = 0;  // the stop gave the terminal back first
volatile sig_atomic_t g_resize = 0;  // window size changed
volatile sig_atomic_t g_raw_on = 0;  // raw modes are to be in force
int g_tty = -1;
termios g_raw{};
int g_out_tty = -1;  // a separate output terminal: its output processing is off while raw
termios g_out_raw{};
int g_wake[2] = {-1, -1};  // self-pipe: every handler writes a byte so a waiting poll wakes

// Handled while a TerminalKeys is active: every signal whose default action ends the process
// and that is not a fault of the program itself (those are terminal::guard_process's), the
// stops (from the keyboard or a job-control shell, and SIGTTIN and SIGTTOU, sent or for a
// reader in the background), continue and resize. SIGPIPE and SIGXFSZ are ignored by
// guard_process.
bool handled(int sig) {
    switch (sig) {
    case SIGTERM: case SIGHUP: case SIGINT: case SIGQUIT: case SIGUSR1: case SIGUSR2:
    case SIGALRM: case SIGVTALRM: case SIGPROF: case SIGIO: case SIGXCPU:
#ifdef SIGPWR
    case SIGPWR:
#endif
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
    case SIGTSTP: case SIGTTIN: case SIGTTOU: case SIGCONT: case SIGWINCH:
        return true;
    default:
        return sig >= SIGRTMIN && sig <= SIGRTMAX;
    }
}

struct sigaction g_previous[NSIG];
bool g_installed[NSIG] = {};

// The earlier of two deadlines (-1: none).
int64_t earliest(int64_t a, int64_t b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

int64_t now_us() { return monotonic_us(); }
int64_t now_ms() { return monotonic_ms(); }

void set_modes(int fd, const termios& t) {
    while (tcsetattr(fd, TCSANOW, &t) != 0 && errno == EINTR) {
    }
}

// Raw modes on the input terminal and on a separate output terminal (the saved ones are put
// back through the restore record).
void set_raw_modes() {
    set_modes(g_tty, g_raw);
    if (g_out_tty >= 0) set_modes(g_out_tty, g_out_raw);
}

// Async-signal-safe from here to the handlers' end.
void wake() {
    int saved = errno;
    if (g_wake[1] >= 0) {
        ssize_t r = write(g_wake[1], "w", 1);
        (void)r;
    }
    errno = saved;
}

void on_ending(int sig) {
    note_ending_signal(sig);
    wake();
}

void on_resize(int) {
    g_resize = 1;
    wake();
}

// Raw modes once continued, unless another job has the terminal now (continued in the
// background): a read then stops the reader again, and the modes come with the foreground.
void take_terminal_again() {
    if (g_raw_on && owns_terminal(g_tty)) set_raw_modes();
    g_redraw = 1;
    wake();
}

void on_continue(int) {
    int saved = errno;
    take_terminal_again();
    errno = saved;
}

bool is_stop(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

// Cooked modes and the terminal's output back (neither waits for a terminal that stopped
// reading, and neither is done while another job has the terminal), stop as the signal asks,
// raw again once continued. SIGCONT is blocked while this runs (the handler's mask): one that
// came while the terminal was being given back means "go on", not "stop for good"; it is
// handled on return.
void on_stop(int sig) {
    int saved = errno;
    if (g_raw_on) put_back_modes();
    if (owns_terminal(g_tty)) {
        write_restore_output(false);
        g_given_back = 1;
    }
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, SIGCONT)) raise_with_default_action(sig);  // stopped here until SIGCONT
    take_terminal_again();
    errno = saved;
}

void (*handler_for(int sig))(int) {
    if (is_stop(sig)) return on_stop;
    switch (sig) {
    case SIGCONT: return on_continue;
    case SIGWINCH: return on_resize;
    default: return on_ending;
    }
}

// No SA_RESTART: a waiting poll or a blocked write returns EINTR. A signal ignored at start
// (nohup) stays ignored.
void install_handlers(bool tty) {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!handled(sig)) continue;
        if (!tty && (is_stop(sig) || sig == SIGCONT)) continue;
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) != 0) continue;
        if (old.sa_handler == SIG_IGN && sig != SIGWINCH && sig != SIGCONT) continue;
        struct sigaction sa{};
        sa.sa_handler = handler_for(sig);
        sigemptyset(&sa.sa_mask);
        if (is_stop(sig)) sigaddset(&sa.sa_mask, SIGCONT);
        sa.sa_flags = 0;
        g_installed[sig] = sigaction(sig, &sa, &g_previous[sig]) == 0;
    }
}

void remove_handlers() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (g_installed[sig]) sigaction(sig, &g_previous[sig], nullptr);
        g_installed[sig] = false;
    }
}

void drain_wake_pipe() {
    char buf[64];
    if (g_wake[0] < 0) return;
    while (read(g_wake[0], buf, sizeof buf) > 0) {
    }
}

// Keeps a descriptor off 0-2, which a program started with one of them closed would otherwise
// hand to the pipe (keys or output would then go through it).
int above_standard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

void open_wake_pipe() {
    if (g_wake[0] >= 0) return;
    if (pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_wake[0] = g_wake[1] = -1;
        return;
    }
    g_wake[0] = above_standard(g_wake[0]);
    g_wake[1] = above_standard(g_wake[1]);
}

void close_wake_pipe() {
    int r = g_wake[0], w = g_wake[1];
    g_wake[0] = g_wake[1] = -1;
    if (r >= 0) close(r);
    if (w >= 0) close(w);
}

}  // namespace

namespace {

// A setting's value as a whole number of at most nine digits; false for anything else.
bool whole_number(const char* value, int64_t& n) {
    n = 0;
    for (const char* p = value; *p; ++p) {
        if (*p < '0' || *p > '9' || p - value >= 9) return false;
        n = n * 10 + (*p - '0');
    }
    return *value != '\0';
}

}  // namespace

int escape_delay_ms(const char* value) {
    int64_t n = 0;
    if (!value || !whole_number(value, n) || n > 10000) return KeyDecoder::kDefaultDelayMs;
    return int(n);
}

IdleLimit idle_limit(const char* value, bool terminal) {
    if (!value || !*value) return {terminal ? 0 : kDefaultIdleSeconds, false};
    int64_t n = 0;
    if (!whole_number(value, n)) return {kDefaultIdleSeconds, true};
    return {n, false};
}

bool same_terminal(int a, int b) {
    struct stat sa{}, sb{};
    return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

termios raw_modes(const termios& saved) {
    termios t = saved;
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
#ifdef IUCLC
    t.c_iflag &= ~tcflag_t(IUCLC);
#endif
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

TerminalKeys::TerminalKeys(int fd, int delay_ms, int out_fd) : fd_(fd), out_fd_(out_fd) {
    tty_ = isatty(fd) && tcgetattr(fd, &saved_) == 0;
    int delay = delay_ms >= 0 ? delay_ms : escape_delay_ms(std::getenv("ESCDELAY"));
    decoder_ = KeyDecoder(delay, tty_ ? saved_.c_cc[VERASE] : 0x7F);
    if (fcntl(fd, F_GETFD) < 0) eof_ = true;  // no such descriptor (started with it closed): ended
    last_input_ms_ = now_ms();
    open_wake_pipe();
    reset_signals();
    if (tty_) {
        g_tty = fd;
        g_raw = raw_modes(saved_);
        arm_modes(fd, saved_, true);  // from here every way out puts them back
        termios out_saved{};
        if (out_fd >= 0 && same_terminal(fd, out_fd)) {
            g_raw.c_oflag &= ~tcflag_t(OPOST);
        } else if (out_fd >= 0 && isatty(out_fd) && tcgetattr(out_fd, &out_saved) == 0) {
            g_out_tty = out_fd;
            g_out_raw = out_saved;
            g_out_raw.c_oflag &= ~tcflag_t(OPOST);
            arm_modes(out_fd, out_saved, false);
        }
    }
    install_handlers(tty_);
    if (tty_) {
        g_raw_on = 1;
        set_raw_modes();
    }
}

TerminalKeys::~TerminalKeys() {
    restore();
    remove_handlers();
    close_wake_pipe();
    g_tty = -1;
    g_out_tty = -1;
    reset_signals();
}

void TerminalKeys::restore() {
    if (!tty_ || !g_raw_on) return;
    g_raw_on = 0;
    put_back_modes();
    disarm_modes();
}

bool TerminalKeys::raw() const { return tty_ && g_raw_on; }

int TerminalKeys::ending_signal() const { return terminal::ending_signal(); }

void TerminalKeys::reset_signals() {
    forget_ending();
    g_redraw = 0;
    g_resize = 0;
    drain_wake_pipe();
}

Event TerminalKeys::next() {
    for (;;) {
        if (int sig = terminal::ending_signal()) return Event::ended(sig);
        uint8_t code = 0;
        if (next_code(code)) return Event::key(code);
        if (eof_) {
            decoder_.finish();  // a lone Escape just before the end is still a key
            return decoder_.next(code, 0) ? Event::key(code) : Event::ended();
        }
        if (Event e = woken(); e.kind != Event::None) return e;
        if (idled_ || (idle_ms_ > 0 && now_ms() >= idle_deadline())) {
            idled_ = true;
            return Event::idled();
        }
        wait_for_input(earliest(decoder_.deadline(), idle_ms_ > 0 ? idle_deadline() : -1));
    }
}

// The decoder's next code; the clock is read only when it holds something.
bool TerminalKeys::next_code(uint8_t& code) { return decoder_.pending() && decoder_.next(code, now_ms()); }

int64_t TerminalKeys::idle_deadline() const { return last_input_ms_ + idle_ms_; }

// A resize (when the output terminal's size can be read) before a resume, or None.
Event TerminalKeys::woken() {
    if (g_resize) {
        g_resize = 0;
        int cols = 0, rows = 0;
        if (out_fd_ >= 0 && TermCaps::window_size(out_fd_, cols, rows)) return {Event::Resized, 0, cols, rows};
    }
    if (g_redraw) {
        g_redraw = 0;
        Event e{Event::Resumed};
        e.given_back = g_given_back;  // else a SIGSTOP: the picture is still on the alternate screen
        g_given_back = 0;
        return e;
    }
    return {};
}

bool TerminalKeys::key_waiting() {
    if (ending() || decoder_.ready() || eof_) return true;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
        if (p.revents & POLLNVAL)
            eof_ = true;
        else
            read_available();
    }
    settle();
    return ending() || decoder_.ready() || eof_;
}

bool TerminalKeys::may_ask() {
    if (!answering_ || !asking_) return false;
    if (asked_ > decoder_.answers()) {  // the last question went unanswered: a late answer?
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && !(p.revents & POLLNVAL) && !eof_) read_available();
        // No: a terminal that never answered is asked no more, nor one whose oldest unanswered
        // question is over the longest wait; one that answers, but more slowly now (a slow link
        // still showing the last Screen), is asked again, and the wait is for all the answers.
        const bool slow = decoder_.answers() > 0 && !unanswered_us_.empty() &&
                          now_ms() < unanswered_us_.front() / 1000 + answer_wait_ms_;
        if (asked_ > decoder_.answers() && !slow) asking_ = false;
    }
    return asking_;
}

void TerminalKeys::asked() {
    ++asked_;
    asked_at_us_ = now_us();
    unanswered_us_.push_back(asked_at_us_);
    answer_limit_ms_ = asked_at_us_ / 1000 + answer_bound_ms();
    awaiting_answer_ = true;
}

// A few of the round trips the slowest answer took (each came behind a Screen: the first one
// behind the first, a later one longer when the link has slowed), at least the bound while
// nothing is known, at most the one given.
int TerminalKeys::answer_bound_ms() const {
    const int bound = slowest_round_trip_ms_ < 0
                          ? kUnknownAnswerBoundMs
                          : std::max(kUnknownAnswerBoundMs, kRoundTrips * slowest_round_trip_ms_);
    return std::min(bound, answer_wait_ms_);
}

// Keys typed while the terminal was still drawing are dropped until its answer comes. Input
// that comes once the bound is over is left for the keys (read_after: no).
Event TerminalKeys::wait_for_answer() {
    if (!awaiting_answer_) return {};  // the answer was given back already, or the wait is over
    for (;;) {
        const int64_t now = now_ms();
        decoder_.advance(now);
        if (decoder_.answers() >= asked_) {  // its round trip is noted as it is read
            drop_before_answer();  // what came after the answer was typed since: kept
            awaiting_answer_ = false;
            return {Event::Answered};
        }
        drop_decoded();
        if (ending() || eof_ || now >= answer_limit_ms_) break;
        if (Event e = woken(); e.kind != Event::None) return e;
        const int64_t d = decoder_.deadline();
        if (d >= 0 && d < answer_limit_ms_)
            wait_for_input(d);
        else
            wait_for_input(answer_limit_ms_, false);
    }
    drop_decoded();
    awaiting_answer_ = false;
    return {};
}

bool TerminalKeys::wait_until_shown(const std::function<void()>& ask, int64_t at_most_ms) {
    if (!tty_ || !answering_ || eof_ || at_most_ms <= 0) return false;
    const int64_t now = now_ms();
    int64_t limit = now;
    if (asked_ > decoder_.answers()) limit = asked_at_us_ / 1000 + answer_wait_ms_;  // one still out
    if (asking_ && round_trip_ms_ >= 0) {
        const int64_t wait = std::clamp<int64_t>(int64_t{kRoundTrips} * round_trip_ms_, kUnknownAnswerBoundMs,
                                                 std::max(answer_wait_ms_, kUnknownAnswerBoundMs));
        if (std::min(wait, at_most_ms) >= 2 * int64_t{round_trip_ms_}) {  // time for the answer
            ask();
            ++asked_;
            asked_at_us_ = now_us();
            unanswered_us_.push_back(asked_at_us_);
            limit = std::max(limit, now + wait);
        }
    }
    limit = std::min(limit, now + at_most_ms);
    while (decoder_.answers() < asked_ && !eof_ && now_ms() < limit) wait_for_input(limit);
    drop_decoded();
    return decoder_.answers() >= asked_;
}

// The shortest round trip seen is the link's own (the others include drawing what came before
// the question); the Escape waits for it.
void TerminalKeys::note_round_trip(int64_t us) {
    const int ms = int(std::min<int64_t>((us + 999) / 1000, 60000));
    slowest_round_trip_ms_ = std::max(slowest_round_trip_ms_, ms);
    if (round_trip_ms_ < 0 || ms < round_trip_ms_) round_trip_ms_ = ms;
    decoder_.set_round_trip(round_trip_ms_);
}

void TerminalKeys::drop_before_answer() {
    uint8_t c = 0;
    while (decoder_.before_answer() > 0 && next_code(c)) {
    }
}

void TerminalKeys::drop_decoded() {
    uint8_t c = 0;
    while (next_code(c)) {
    }
}

// Waits out a held unfinished sequence: it completes, or its delay runs out.
void TerminalKeys::settle() {
    while (decoder_.pending() && !decoder_.ready() && !eof_ && !ending()) {
        decoder_.advance(now_ms());
        if (!decoder_.pending() || decoder_.ready()) break;
        wait_for_input(decoder_.deadline());
    }
}

// One wait for input, a signal (the self-pipe) or the deadline (-1: none). Timed in
// microseconds so a lone Escape comes out as soon as its delay is over.
void TerminalKeys::wait_for_input(int64_t deadline_ms, bool read_after) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    timespec ts{};
    timespec* timeout = nullptr;
    if (deadline_ms >= 0) {
        int64_t left = std::max<int64_t>(deadline_ms * 1000 - now_us(), 0);
        ts.tv_sec = static_cast<time_t>(left / 1000000);
        ts.tv_nsec = static_cast<long>(left % 1000000) * 1000;
        timeout = &ts;
    }
    int r = ppoll(fds, g_wake[0] >= 0 ? 2 : 1, timeout, nullptr);
    if (r < 0) {
        if (errno != EINTR && errno != EAGAIN) eof_ = true;  // never spin on a failing poll
        return;
    }
    if (fds[1].revents & POLLIN) drain_wake_pipe();
    if (fds[0].revents & POLLNVAL)
        eof_ = true;
    else if (fds[0].revents && (read_after || deadline_ms < 0 || now_ms() < deadline_ms))
        read_available();
}

void TerminalKeys::read_available() {
    char buf[256];
    const ssize_t n = read(fd_, buf, sizeof buf);
    take_read(buf, n, errno);
}

// What a read brought: bytes for the decoder, or the end (EOF, or an error other than an
// interruption or nothing to read yet).
void TerminalKeys::take_read(const char* buf, ssize_t n, int err) {
    if (n > 0) {
        const int64_t now = now_us();  // when they came: for the idle limit and the round trip
        last_input_ms_ = now / 1000;
        decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), last_input_ms_);
        for (; answers_timed_ < decoder_.answers(); ++answers_timed_) {  // in time or late, in order
            if (unanswered_us_.empty()) break;
            note_round_trip(now - unanswered_us_.front());
            unanswered_us_.pop_front();
        }
    } else if (n == 0 || (err != EINTR && err != EAGAIN && err != EWOULDBLOCK))
        eof_ = true;
}

}  // namespace terminal
