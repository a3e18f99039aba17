// Key input on a real pseudo-terminal and on pipes: raw mode and its exact restoration, keys
// decoded as they arrive, the Escape delay, end of input, the type-ahead drain, and the signals
// that end, stop, continue and resize.
#include "terminal/terminal_input.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/pipe.h"

namespace {

using keys::Event;
using keys::kEndOfInput;
using keys::next_key;
using terminal::TerminalKeys;
using Clock = std::chrono::steady_clock;

// Loops because write may take only part of the bytes, and retries on EINTR because several tests
// send signals to their own process while a helper thread writes. The gtest ASSERT needs a
// function returning void; when it fails it leaves this helper only, and the caller goes on with
// the failure recorded.
void write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        s.remove_prefix(static_cast<size_t>(n));
    }
}

// Waits until fd has input (a pty passes written bytes on a little later).
void await_input(int fd) {
    // poll also returns 1 for a hang-up, so success means that a read would return at once, not
    // necessarily that there are bytes. The 5 s limit turns a lost write into a failure instead of
    // a hang.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "no input arrived";
}

struct Pty {
    int master = -1, slave = -1;
    Pty() {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 25;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    }
    ~Pty() {
        hang_up();
        if (slave >= 0) close(slave);
    }
    void hang_up() {
        if (master >= 0) close(master);
        master = -1;
    }
    void type(std::string_view s) const {
        write_all(master, s);
        await_input(slave);
    }
};

using testsupport::Pipe;

// Zeroed first, so that after a failed tcgetattr, which is recorded as a test failure, the caller
// compares zeros and not indeterminate values.
termios modes_of(int fd) {
    termios t;
    std::memset(&t, 0, sizeof t);
    EXPECT_EQ(tcgetattr(fd, &t), 0) << std::strerror(errno);
    return t;
}

// Every field of the modes, the control characters and the speeds.
bool same_modes(const termios& a, const termios& b) {
    // Compared field by field, since a memcmp of the whole struct would also compare padding and
    // would not say which fields count. Only c_cc, a plain byte array, is compared as memory.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Text for failure messages, with the flag words in octal. It leaves out the line discipline, the
// speeds and the other control characters, so two descriptions can read the same although
// same_modes returned false.
std::string describe(const termios& t) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "iflag %o oflag %o cflag %o lflag %o min %d time %d erase %d",
                  t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, t.c_cc[VMIN], t.c_cc[VTIME],
                  t.c_cc[VERASE]);
    return buf;
}

// A macro rather than a function, so that a failure is reported at the line of the test. The
// arguments are evaluated again when the message is built: with modes_of(...) as an argument, the
// message shows the modes as read a moment after the failed comparison.
#define EXPECT_MODES(actual, expected)                                                  \
    EXPECT_TRUE(same_modes(actual, expected)) << "have " << describe(actual) << "\nwant " \
                                              << describe(expected)

// Polls the terminal's modes (from another process's point of view) until raw or cooked.
bool await_raw(int fd, bool raw) {
    // 2500 rounds with 2 ms of sleep each give the other process at least 5 s before the wait is
    // given up.
    for (int i = 0; i < 2500; ++i) {
        // Cleared ICANON counts as raw. Comparing that result with the parameter lets one loop
        // wait for either state.
        if (((modes_of(fd).c_lflag & ICANON) == 0) == raw) return true;
        usleep(2000);
    }
    return false;
}

// Cuts to whole milliseconds, so 24.9 ms reads as 24. That is why some lower bounds in the tests
// sit just below the nominal time.
long ms_since(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

std::string read_codes(TerminalKeys& keys, size_t n) {
    std::string out;
    while (out.size() < n) {
        int k = next_key(keys);
        if (k == kEndOfInput) break;
        out.push_back(static_cast<char>(k));
    }
    return out;
}

// The reader's drain (reader/key_wait.cpp) on the key input alone: when send puts the question
// out (false: nothing was drawn since the last one), the keys until its answer are dropped and
// those after it kept; without an answer, every key waiting is dropped.
void drain(TerminalKeys& keys, const std::function<bool()>& send = {}) {
    if (send && keys.may_ask() && send()) {
        keys.asked();
        for (Event e; (e = keys.wait_for_answer()).kind != Event::None;)
            if (e.kind == Event::Answered) return;
    }
    while (keys.key_waiting())
        if (next_key(keys) == kEndOfInput) break;
}

// The kinds of the events before the next key (as digits), and that key's code in key.
std::string events_before_key(TerminalKeys& keys, int& key) {
    std::string kinds;
    for (;;) {
        const Event e = keys.next();
        if (e.kind == Event::Key || e.kind == Event::Ended) {
            key = e.kind == Event::Key ? e.code : kEndOfInput;
            return kinds;
        }
        kinds += char('0' + e.kind);
    }
}

// An extended key as the reader delivers it: a zero, then the scan code, so ext(0x3B) is the bytes
// 00 3B. Built from a character list because a C string would end at the zero.
std::string ext(uint8_t sc) { return std::string{'\0', static_cast<char>(sc)}; }

// A read that blocks for good ends the test process (SIGALRM) instead of hanging it.
struct Watchdog {
    // A process has a single alarm timer, so a second Watchdog replaces the time of the first.
    // Cancelling it at the end of the scope keeps it from firing in a later test.
    explicit Watchdog(unsigned seconds = 30) { alarm(seconds); }
    ~Watchdog() { alarm(0); }
};

// --- raw mode and restoration ---------------------------------------------------------------

void default_modes(termios&) {}

// Picks values that differ from both the usual defaults and what raw mode sets (VMIN 1, VTIME 0).
// A restore that wrote fixed defaults instead of the saved modes would pass with default_modes but
// fail here.
void unusual_modes(termios& t) {
    t.c_cc[VERASE] = 0x08;
    t.c_cc[VMIN] = 4;
    t.c_cc[VTIME] = 3;
    t.c_lflag &= ~tcflag_t(ECHOCTL);
    t.c_oflag &= ~tcflag_t(ONLCR);
    t.c_iflag &= ~tcflag_t(IXON);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
}

TEST(TerminalKeysModes, RawWhileRunningAndExactlyRestored) {
    Watchdog watchdog;
    struct Start { const char* name; void (*prepare)(termios&); } starts[] = {
        {"default", default_modes}, {"unusual", unusual_modes}};
    struct End { const char* name; bool restore_first; } ends[] = {
        {"restore() then destructor", true}, {"destructor only", false}};
    for (const auto& start : starts) {
        for (const auto& end : ends) {
            SCOPED_TRACE(std::string(start.name) + " modes, ended by " + end.name);
            Pty pty;
            termios before = modes_of(pty.slave);
            start.prepare(before);
            ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
            before = modes_of(pty.slave);
            {
                TerminalKeys keys(pty.slave, 25);
                EXPECT_TRUE(keys.terminal());
                EXPECT_TRUE(keys.raw());
                termios now = modes_of(pty.slave);
                EXPECT_MODES(now, terminal::raw_modes(before));
                EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
                EXPECT_EQ(now.c_iflag & (IXON | ICRNL | INLCR), 0u);
                EXPECT_EQ(now.c_cc[VMIN], 1);
                EXPECT_EQ(now.c_cc[VTIME], 0);
                EXPECT_EQ(now.c_oflag, before.c_oflag);  // output processing untouched
                if (end.restore_first) {
                    keys.restore();
                    EXPECT_FALSE(keys.raw());
                    EXPECT_MODES(modes_of(pty.slave), before);
                    keys.restore();  // twice is harmless
                }
            }
            EXPECT_MODES(modes_of(pty.slave), before);
        }
    }
}

TEST(TerminalKeysModes, RawModesClearExactlyTheInputFlags) {
    termios all;
    std::memset(&all, 0, sizeof all);
    all.c_iflag = ~tcflag_t(0);
    all.c_oflag = OPOST | ONLCR;
    all.c_cflag = CS8 | CREAD;
    all.c_lflag = ~tcflag_t(0);
    all.c_cc[VMIN] = 7;
    all.c_cc[VTIME] = 9;
    termios raw = terminal::raw_modes(all);
    struct { const char* name; tcflag_t field, flag; bool kept; } cases[] = {
        {"ECHO", raw.c_lflag, ECHO, false},     {"ICANON", raw.c_lflag, ICANON, false},
        {"ISIG", raw.c_lflag, ISIG, false},     {"IEXTEN", raw.c_lflag, IEXTEN, false},
        {"ECHONL", raw.c_lflag, ECHONL, false}, {"IXON", raw.c_iflag, IXON, false},
        {"ICRNL", raw.c_iflag, ICRNL, false},   {"INLCR", raw.c_iflag, INLCR, false},
        {"IGNCR", raw.c_iflag, IGNCR, false},   {"ISTRIP", raw.c_iflag, ISTRIP, false},
        {"BRKINT", raw.c_iflag, BRKINT, false}, {"IXOFF", raw.c_iflag, IXOFF, true},
        {"OPOST", raw.c_oflag, OPOST, true},    {"ONLCR", raw.c_oflag, ONLCR, true},
        {"CS8", raw.c_cflag, CS8, true},        {"ECHOK", raw.c_lflag, ECHOK, true},
    };
    for (const auto& c : cases) EXPECT_EQ((c.field & c.flag) == c.flag, c.kept) << c.name;
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
}

// --- keys through a terminal ----------------------------------------------------------------

TEST(TerminalKeysPty, KeysArriveDecoded) {
    Watchdog watchdog;
    using namespace std::string_literals;
    // Expected codes are what read_key returns, one char each: the three bytes of F1 become 00 3B,
    // and DEL becomes 08. The scan code pair needs the s suffix, as a plain literal converted to
    // std::string would stop at its leading zero. The mouse report yields no code, so the first
    // one read is the q typed after it.
    struct { const char* name; std::string typed, codes; } cases[] = {
        {"F1 (SS3)", "\eOP", ext(0x3B)},
        {"PgUp", "\e[5~", ext(0x49)},
        {"rxvt Home", "\e[7~", ext(0x47)},
        {"Enter stays CR", "\r", "\r"},
        {"Ctrl-C is a byte", "\x03", "\x03"},
        {"Ctrl-Z and Ctrl-\\ are bytes", "\x1a\x1c", "\x1a\x1c"},
        {"XON/XOFF are bytes", "\x11\x13", "\x11\x13"},
        {"Ctrl-V is a byte", "\x16q", "\x16q"},
        {"DEL is Backspace", "\x7f", "\x08"},
        {"8-bit", "\x9b\xff\x80", "\x9b\xff\x80"},
        {"scan code pair", "\0\x51"s, "\0\x51"s},
        {"mouse report vanishes", "\e[<0;3;4Mq", "q"},
        {"letters", "AnQ", "AnQ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        TerminalKeys keys(pty.slave, 25);
        pty.type(c.typed);
        EXPECT_EQ(read_codes(keys, c.codes.size()), c.codes);
        // read_codes took just the expected number, so a surplus code from a wrongly decoded
        // sequence would show up here.
        EXPECT_FALSE(keys.key_waiting());
    }
}

TEST(TerminalKeysPty, EraseCharacterComesFromTheTerminal) {
    Watchdog watchdog;
    Pty pty;
    termios t = modes_of(pty.slave);
    // Must be set before the reader is constructed, since raw mode starts there. Both this
    // character and DEL are then expected as 08, so the terminal's setting adds to the usual key
    // and does not replace it.
    t.c_cc[VERASE] = 0x17;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);
    TerminalKeys keys(pty.slave, 25);
    // The literal is split because a hex escape takes every hex digit that follows: written
    // together, the a would become part of the escape.
    pty.type("\x17\x7f" "a");
    EXPECT_EQ(read_codes(keys, 3), "\x08\x08" "a");
}

TEST(TerminalKeysPty, LoneEscapeWaitsTheDelay) {
    Watchdog watchdog;
    struct { const char* name; const char* env; int delay; int expect; } cases[] = {
        {"default", nullptr, 25, 25},
        {"explicit", nullptr, 60, 60},
        {"ESCDELAY", "150", -1, 150},
        {"ESCDELAY not a number", "soon", -1, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env)
            setenv("ESCDELAY", c.env, 1);
        else
            unsetenv("ESCDELAY");
        Pty pty;
        TerminalKeys keys(pty.slave, c.delay);
        unsetenv("ESCDELAY");
        auto t0 = Clock::now();
        write_all(pty.master, "\x1b");
        EXPECT_EQ(next_key(keys), 0x1B);
        long waited = ms_since(t0);
        EXPECT_GE(waited, c.expect - 1);  // arrival times are whole milliseconds
        EXPECT_LT(waited, c.expect + 1000);
    }
}

TEST(TerminalKeysPty, CompleteSequenceDoesNotWait) {
    Watchdog watchdog;
    Pty pty;
    // The delay is large on purpose: a reader that sat it out even after the closing ~ would need
    // at least 400 ms and miss the bound below.
    TerminalKeys keys(pty.slave, 400);
    auto t0 = Clock::now();
    write_all(pty.master, "\e[6~");
    EXPECT_EQ(read_codes(keys, 2), ext(0x51));
    EXPECT_LT(ms_since(t0), 400);
}

// --- end of input ---------------------------------------------------------------------------

struct Source {
    // An input descriptor together with what releases it. The cleanup has to run after the
    // TerminalKeys on that descriptor is gone, because it closes the descriptor.
    int fd = -1;
    std::function<void()> cleanup;
};

TEST(TerminalKeysEnd, EndOfInputIsPromptAndFinal) {
    Watchdog watchdog;
    struct { const char* name; std::function<Source()> open; std::string codes; } cases[] = {
        {"pipe closed after keys",
         [] {
             auto* p = new Pipe;
             write_all(p->out, "ab\x1b");
             p->close_writer();
             return Source{p->in, [p] { delete p; }};
         },
         "ab\x1b"},
        {"empty pipe closed",
         [] {
             auto* p = new Pipe;
             p->close_writer();
             return Source{p->in, [p] { delete p; }};
         },
         ""},
        {"/dev/null",
         [] {
             int fd = open("/dev/null", O_RDONLY);
             return Source{fd, [fd] { close(fd); }};
         },
         ""},
        {"directory (read error)",
         [] {
             int fd = open("/", O_RDONLY | O_DIRECTORY);
             return Source{fd, [fd] { close(fd); }};
         },
         ""},
        {"terminal hung up",
         [] {
             auto* p = new Pty;
             p->hang_up();
             return Source{p->slave, [p] { delete p; }};
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Source src = c.open();
        ASSERT_GE(src.fd, 0);
        {
            TerminalKeys keys(src.fd, 25);
            auto t0 = Clock::now();
            EXPECT_EQ(read_codes(keys, 100), c.codes);
            EXPECT_EQ(next_key(keys), kEndOfInput);
            EXPECT_TRUE(keys.key_waiting());  // a read returns at once
            drain(keys);
            EXPECT_EQ(next_key(keys), kEndOfInput);
            EXPECT_LT(ms_since(t0), 2000);
            EXPECT_EQ(keys.ending_signal(), 0);
            keys.restore();
        }
        src.cleanup();
    }
}

TEST(TerminalKeysEnd, HangUpWhileWaiting) {
    Watchdog watchdog;
    Pty pty;
    TerminalKeys keys(pty.slave, 25);
    ASSERT_TRUE(keys.raw());
    std::thread hang([&pty] {
        usleep(50000);
        pty.hang_up();
    });
    auto t0 = Clock::now();
    EXPECT_EQ(next_key(keys), kEndOfInput);
    hang.join();
    EXPECT_EQ(next_key(keys), kEndOfInput);
    keys.restore();  // the terminal is gone: this must neither hang nor fail loudly
    EXPECT_FALSE(keys.raw());
    EXPECT_LT(ms_since(t0), 2000);
}

// --- type-ahead -----------------------------------------------------------------------------

TEST(TerminalKeysTypeAhead, DrainDiscardsWhatIsWaitingOnly) {
    Watchdog watchdog;
    struct { const char* name; const char* ahead; bool waiting; } cases[] = {
        {"keys and sequences", "abc\e[A\eOP", true},
        {"a lone Escape", "\x1b", true},
        {"a sequence that never ends", "\e[<0;1;1", false},
        {"a mouse report", "\e[<0;1;1M", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        TerminalKeys keys(pty.slave, 25);
        if (*c.ahead) pty.type(c.ahead);
        EXPECT_EQ(keys.key_waiting(), c.waiting);
        drain(keys);
        EXPECT_FALSE(keys.key_waiting());
        pty.type("z");
        EXPECT_TRUE(keys.key_waiting());
        EXPECT_EQ(next_key(keys), 'z');
    }
}

TEST(TerminalKeysTypeAhead, ScanCodeHeldInTheDecoderIsWaiting) {
    Watchdog watchdog;
    Pty pty;
    TerminalKeys keys(pty.slave, 25);
    pty.type("\eOP");
    EXPECT_EQ(next_key(keys), 0);
    pollfd p{pty.slave, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);  // nothing left in the terminal itself
    EXPECT_TRUE(keys.key_waiting());
    EXPECT_EQ(next_key(keys), 0x3B);
    EXPECT_FALSE(keys.key_waiting());
}

// Before a drain the terminal is asked for its device attributes; keys typed until it answers
// were typed while it still drew, and are dropped with the drain; the answer is no key.
TEST(TerminalKeysTypeAhead, DrainDropsKeysUntilTheTerminalAnswers) {
    Watchdog watchdog;
    Pty pty;
    TerminalKeys keys(pty.slave, 25);
    keys.expect_answers();
    std::thread terminal;
    const auto t0 = Clock::now();
    drain(keys, [&] {
        terminal = std::thread([&] {
            write_all(pty.master, "ab");  // typed while the page is still drawn
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            write_all(pty.master, "c\eOP\e[?1;2c");
        });
        return true;
    });
    terminal.join();
    EXPECT_GE(ms_since(t0), 70);  // the drain waited for the answer
    EXPECT_EQ(keys.questions(), 1);
    EXPECT_FALSE(keys.key_waiting());
    pty.type("z");
    EXPECT_EQ(next_key(keys), 'z');
    // Asked again at the next drain.
    drain(keys, [&] { write_all(pty.master, "\e[?1;2c"); return true; });
    EXPECT_EQ(keys.questions(), 2);
    // Nothing drawn since the last answer: nothing to ask, a plain drain.
    pty.type("y");
    drain(keys, [&] { return false; });
    EXPECT_EQ(keys.questions(), 2);
    EXPECT_FALSE(keys.key_waiting());
}

// A key often travels in the same packet as the answer before it: typed after the terminal
// showed the page, it is kept; what came before the answer is still dropped.
TEST(TerminalKeysTypeAhead, KeysAfterTheAnswerInTheSameWriteAreKept) {
    struct { const char* name; std::string written, kept; } cases[] = {
        {"the answer and a key", "\e[?1;2cz", "z"},
        {"keys before and after", "ab\e[?1;2czy", "zy"},
        {"a function key after", "\e[?64;1;2;6;22c\eOP", ext(0x3B)},
        {"a lone Escape after", "\e[?1;2c\e", "\x1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog(5);  // a key that was dropped: the wait for it ends, and the case fails
        Pty pty;
        TerminalKeys keys(pty.slave, 25);
        keys.expect_answers();
        drain(keys, [&] { write_all(pty.master, c.written); return true; });
        EXPECT_EQ(keys.questions(), 1);
        EXPECT_EQ(read_codes(keys, c.kept.size()), c.kept);
        EXPECT_FALSE(keys.key_waiting());
    }
}

TEST(TerminalKeysTypeAhead, ATerminalThatNeverAnswersIsAskedNoMore) {
    Watchdog watchdog;
    for (bool late : {false, true}) {
        SCOPED_TRACE(late ? "it answers late" : "it never answers");
        Pty pty;
        TerminalKeys keys(pty.slave, 25);
        keys.expect_answers(100);
        int sent = 0;
        auto send = [&] { return ++sent > 0; };
        pty.type("x");
        const auto t0 = Clock::now();
        drain(keys, send);
        const long waited = ms_since(t0);
        EXPECT_GE(waited, 95);
        EXPECT_LT(waited, 3000);
        EXPECT_FALSE(keys.key_waiting());  // what came meanwhile was dropped
        if (late) pty.type("\e[?1;2c");    // after the time limit: still no key
        pty.type("y");
        drain(keys, send);  // asks again only after an answer
        EXPECT_EQ(sent, late ? 2 : 1);
        pty.type("k");
        EXPECT_EQ(next_key(keys), 'k');
        drain(keys, send);
        EXPECT_EQ(sent, late ? 2 : 1);  // the second question went unanswered too
    }
}

// An answer that comes behind a Screen, delay_ms after the question, from a terminal thread.
struct LateTerminal {
    Pty& pty;
    std::vector<std::thread> answers;
    void answer_after(int delay_ms, int count = 1) {
        answers.emplace_back([this, delay_ms, count] {
            for (int k = 0; k < count; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(k ? 100 : delay_ms));
                write_all(pty.master, "\e[?1;2c");
            }
        });
    }
    ~LateTerminal() {
        for (std::thread& t : answers) t.join();
    }
};

// On a link that has slowed, an answer comes after its wait: the terminal is asked again behind
// the next Screen (it answers, only later), keys are dropped until both answers are in, and the
// wait grows to a few of the slowest round trips.
TEST(TerminalKeysTypeAhead, ATerminalThatAnswersLateIsAskedAgainAndWaitedFor) {
    Watchdog watchdog;
    Pty pty;
    TerminalKeys keys(pty.slave, 25);
    keys.expect_answers();
    LateTerminal terminal{pty, {}};
    int sent = 0;
    auto send = [&] { return ++sent > 0; };
    drain(keys, [&] { terminal.answer_after(0); return send(); });  // at start-up: a fast link
    ASSERT_EQ(keys.questions(), 1);
    auto t0 = Clock::now();
    drain(keys, [&] { terminal.answer_after(800, 2); return send(); });  // the next answer and one more
    EXPECT_LT(ms_since(t0), 800) << "the wait is a few of the start-up round trips";
    pty.type("x");  // typed before the answer
    drain(keys, send);
    EXPECT_EQ(sent, 3) << "a late answer is no silence";
    EXPECT_FALSE(keys.key_waiting()) << "the key typed before both answers came is dropped";
    pty.type("k");
    EXPECT_EQ(next_key(keys), 'k');
    t0 = Clock::now();
    drain(keys, send);  // silent now: four of the slowest round trip, at most the longest wait
    EXPECT_EQ(sent, 4);
    EXPECT_GE(ms_since(t0), TerminalKeys::kAnswerWaitMs - 5);
}

// A terminal that answered once and then falls silent is asked again only until its oldest
// unanswered question is over the longest wait: then no more, and no later key is lost.
TEST(TerminalKeysTypeAhead, ATerminalThatFallsSilentIsAskedNoMoreOnceItsWaitIsOver) {
    Watchdog watchdog;
    Pty pty;
    TerminalKeys keys(pty.slave, 25);
    keys.expect_answers(600);
    LateTerminal terminal{pty, {}};
    int sent = 0;
    auto send = [&] { return ++sent > 0; };
    drain(keys, [&] { terminal.answer_after(0); return send(); });
    ASSERT_EQ(keys.questions(), 1);
    for (int k = 0; k < 4; ++k) drain(keys, send);  // silent from now on: each wait at most 600 ms
    EXPECT_EQ(sent, 3) << "asked again once, while the first unanswered question was under 600 ms old";
    pty.type("k");
    drain(keys, send);
    EXPECT_EQ(sent, 3);
    pty.type("j");
    EXPECT_EQ(next_key(keys), 'j');
}

// The answer's round trip sets the Escape delay (twice it, at least the delay given): the
// shortest one seen counts, as the others include drawing what came before the question.
TEST(TerminalKeysTypeAhead, TheShortestAnswerSetsTheEscapeDelay) {
    Watchdog watchdog;
    Pty pty;
    TerminalKeys keys(pty.slave, 25);
    keys.expect_answers();
    EXPECT_EQ(keys.round_trip_ms(), -1);
    LateTerminal terminal{pty, {}};
    auto answer_after = [&](int ms) {
        drain(keys, [&, ms] {
            terminal.answer_after(ms);
            return true;
        });
    };
    answer_after(60);
    const int slow = keys.round_trip_ms();
    EXPECT_GE(slow, 60);
    EXPECT_EQ(keys.delay_ms(), std::min(2 * slow, 200));
    pty.type("\e");  // a lone Escape waits that long
    const auto t0 = Clock::now();
    EXPECT_EQ(next_key(keys), 0x1B);
    EXPECT_GE(ms_since(t0), 2 * 60 - 1);
    answer_after(0);
    EXPECT_LT(keys.round_trip_ms(), slow);
    EXPECT_EQ(keys.delay_ms(), std::max(25, 2 * keys.round_trip_ms()));
    answer_after(80);  // a slower one later changes nothing
    EXPECT_LT(keys.round_trip_ms(), slow);
}

// While the key input waits for an answer, a resize and a resume come back to the caller to be
// drawn, and the wait goes on to the answer.
TEST(TerminalKeysTypeAhead, TheAnswerWaitGivesBackResizesAndResumes) {
    Watchdog watchdog;
    Pty pty;
    TerminalKeys keys(pty.slave, 25, pty.slave);
    keys.expect_answers();
    ASSERT_TRUE(keys.may_ask());
    keys.asked();
    std::thread terminal([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        kill(getpid(), SIGWINCH);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        kill(getpid(), SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        write_all(pty.master, "a\e[?1;2c");
    });
    std::string kinds;
    for (Event e; (e = keys.wait_for_answer()).kind != Event::None;) kinds += char('0' + e.kind);
    terminal.join();
    const std::string resized_then_resumed = {char('0' + Event::Resized), char('0' + Event::Resumed),
                                              char('0' + Event::Answered)};
    EXPECT_EQ(kinds, resized_then_resumed);
    EXPECT_GE(keys.round_trip_ms(), 0);
    EXPECT_FALSE(keys.key_waiting());  // the key typed meanwhile is dropped
}

// Before the process goes: one more question, and a wait for its answer, only on a terminal
// that has answered before and while input lasts, and bounded; one still out from before is
// waited for, never asked again. The answer is no key.
TEST(TerminalKeysTypeAhead, TheLastQuestionGoesOnlyToATerminalThatAnswers) {
    Watchdog watchdog;
    enum class Terminal { Answers, Silent, NeverAnswered, Ended };
    for (Terminal t : {Terminal::Answers, Terminal::Silent, Terminal::NeverAnswered, Terminal::Ended}) {
        SCOPED_TRACE(int(t));
        Pty pty;
        TerminalKeys keys(pty.slave, 25);
        keys.expect_answers(100);
        drain(keys, [&] {
            if (t != Terminal::NeverAnswered) write_all(pty.master, "\e[?1;2c");
            return true;
        });
        if (t == Terminal::Ended) {
            pty.hang_up();
            EXPECT_EQ(next_key(keys), kEndOfInput);
        }
        const auto t0 = Clock::now();
        if (t != Terminal::Ended) write_all(pty.master, t == Terminal::Answers ? "k\e[?1;2c" : "k");
        int asked = 0;
        const bool shown = keys.wait_until_shown([&] { ++asked; }, 150);
        const long waited = ms_since(t0);
        EXPECT_EQ(asked, t == Terminal::Answers || t == Terminal::Silent ? 1 : 0);
        EXPECT_EQ(shown, t == Terminal::Answers);
        if (t == Terminal::Silent) {
            EXPECT_GE(waited, 145);
        }
        EXPECT_LT(waited, 3000);
        if (asked) {
            EXPECT_FALSE(keys.key_waiting()) << "the key typed meanwhile is dropped";
        }
    }
}

// A terminal that has not answered yet bounds the wait by half a second, however long the
// bound given; once it has answered, by a few of its slowest answer's round trips.
TEST(TerminalKeysTypeAhead, TheAnswerWaitIsBoundedByWhatIsKnown) {
    Watchdog watchdog;
    {
        Pty pty;
        TerminalKeys keys(pty.slave, 25);
        keys.expect_answers();  // at most 3 s
        const auto t0 = Clock::now();
        drain(keys, [] { return true; });  // no answer
        const long waited = ms_since(t0);
        EXPECT_GE(waited, TerminalKeys::kUnknownAnswerBoundMs - 5);
        EXPECT_LT(waited, TerminalKeys::kAnswerWaitMs);
    }
    Pty pty;
    TerminalKeys keys(pty.slave, 25);
    keys.expect_answers();
    LateTerminal terminal{pty, {}};
    drain(keys, [&] {  // answered 200 ms later: the first round trip
        terminal.answer_after(200);
        return true;
    });
    EXPECT_GE(keys.round_trip_ms(), 200);
    const auto t0 = Clock::now();
    drain(keys, [] { return true; });  // silent now: four of those round trips
    const long waited = ms_since(t0);
    EXPECT_GE(waited, TerminalKeys::kRoundTrips * 200 - 5);
    EXPECT_LT(waited, TerminalKeys::kAnswerWaitMs);
}

TEST(TerminalKeysTypeAhead, NoQuestionWithoutATerminal) {
    Pipe pipe;
    TerminalKeys keys(pipe.in, 25);
    keys.expect_answers();
    int sent = 0;
    write_all(pipe.out, "ab");
    drain(keys, [&] { return ++sent > 0; });
    EXPECT_EQ(sent, 0);
    EXPECT_FALSE(keys.key_waiting());
}

// The output terminal's own output processing is off while the reader runs (it sends CR LF
// itself), and exactly restored.
TEST(TerminalKeysModes, OutputProcessingOffOnTheOutputTerminal) {
    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "keys and output on one terminal" : "two terminals");
        Pty in, other;
        const int out = same ? in.slave : other.slave;
        const termios before_in = modes_of(in.slave), before_out = modes_of(out);
        // Without output processing at the start, finding it off below would prove nothing.
        ASSERT_TRUE(before_out.c_oflag & OPOST);
        {
            TerminalKeys keys(in.slave, 25, out);
            EXPECT_FALSE(modes_of(out).c_oflag & OPOST);
            if (!same) {
                EXPECT_TRUE(modes_of(in.slave).c_oflag & OPOST);
            }
            // Written to the slave and read from the master, as a program's output would be. With
            // OPOST and ONLCR on, the master would receive a CR before the line feed.
            write_all(out, "a\nb");
            char buf[16] = {};
            await_input(same ? in.master : other.master);
            const ssize_t n = read(same ? in.master : other.master, buf, sizeof buf);
            // A failed read returns -1, which as a size would be huge; the max turns it into an
            // empty string, so the comparison fails normally.
            EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), "a\nb");  // no CR added
            keys.restore();
            EXPECT_TRUE(same_modes(modes_of(out), before_out)) << describe(modes_of(out));
            EXPECT_TRUE(same_modes(modes_of(in.slave), before_in));
        }
    }
}

// --- signals --------------------------------------------------------------------------------

// From another thread: the signal `times` times, gap_us apart, then after one more gap the
// key k typed on fd.
std::thread signals_then_key(int sig, int times, useconds_t gap_us, int fd) {
    // Captures by value, as the thread runs on after this function returns. The caller must join
    // it before closing fd. With 3 signals and a 30 ms gap, the signals come at about 30, 60 and
    // 90 ms and the key at about 120 ms.
    return std::thread([=] {
        for (int i = 0; i < times; ++i) {
            usleep(gap_us);
            // Sent to the process and not to one thread, so the handler may run in this thread
            // while the main thread sits in read. The waiting read has to wake in that case too.
            kill(getpid(), sig);
        }
        usleep(gap_us);
        write_all(fd, "k");
    });
}

// The usual ones, and some whose default ends the process too.
const int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGXCPU, SIGRTMIN + 1};

TEST(TerminalKeysSignals, EndingSignalEndsAWaitingRead) {
    Watchdog watchdog;
    for (bool on_terminal : {true, false}) {
        for (int sig : kEndingSignals) {
            SCOPED_TRACE(std::string(on_terminal ? "terminal, " : "pipe, ") + strsignal(sig));
            Pty pty;
            Pipe pipe;
            TerminalKeys keys(on_terminal ? pty.slave : pipe.in, 25);
            std::thread sender([sig] {
                usleep(50000);
                kill(getpid(), sig);
            });
            auto t0 = Clock::now();
            EXPECT_EQ(next_key(keys), kEndOfInput);
            sender.join();
            EXPECT_LT(ms_since(t0), 2000);
            EXPECT_EQ(keys.ending_signal(), sig);
            EXPECT_TRUE(keys.key_waiting());
            EXPECT_EQ(next_key(keys), kEndOfInput);
            EXPECT_EQ(keys.raw(), on_terminal);  // the caller restores, then ends

            TerminalKeys::reset_signals();
            EXPECT_EQ(keys.ending_signal(), 0);
            if (on_terminal)
                pty.type("k");
            else
                write_all(pipe.out, "k");
            EXPECT_EQ(next_key(keys), 'k');
        }
    }
}

// Signals wake the key wait and it goes on; the descriptor's flags (which the shell may share)
// are never touched, blocking or non-blocking from the start.
TEST(TerminalKeysSignals, TheDescriptorKeepsItsFlagsThroughSignals) {
    Watchdog watchdog;
    for (bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking from the start" : "blocking");
        Pipe pipe;
        const int flags = fcntl(pipe.in, F_GETFL);
        if (nonblocking) fcntl(pipe.in, F_SETFL, flags | O_NONBLOCK);
        const int before = fcntl(pipe.in, F_GETFL);
        Pty out;  // where the size is read
        TerminalKeys keys(pipe.in, 25, out.slave);
        std::thread sender = signals_then_key(SIGWINCH, 3, 30000, pipe.out);
        int key = 0;
        EXPECT_EQ(events_before_key(keys, key), std::string(3, char('0' + Event::Resized)));
        EXPECT_EQ(key, 'k');
        sender.join();
        EXPECT_EQ(fcntl(pipe.in, F_GETFL), before);
        write_all(pipe.out, "j");
        EXPECT_EQ(next_key(keys), 'j');
        EXPECT_EQ(fcntl(pipe.in, F_GETFL), before);
    }
}

TEST(TerminalKeysSignals, SignalIgnoredAtStartStaysIgnored) {
    Watchdog watchdog;
    struct sigaction ign{}, old{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    // Has to be in place before the reader is constructed, as that is when it decides which
    // signals to handle. This is the state a program started under nohup finds.
    ASSERT_EQ(sigaction(SIGHUP, &ign, &old), 0);
    {
        Pipe pipe;
        TerminalKeys keys(pipe.in, 25);
        raise(SIGHUP);
        EXPECT_EQ(keys.ending_signal(), 0);
        EXPECT_FALSE(keys.key_waiting());
    }
    struct sigaction now{};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // The disposition belongs to the whole process, so it is put back for the tests that follow.
    sigaction(SIGHUP, &old, nullptr);
}

TEST(TerminalKeysSignals, HandlersInstalledWhileActiveAndPutBackAfter) {
    Watchdog watchdog;
    const int sigs[] = {SIGTERM, SIGHUP,   SIGINT,   SIGQUIT, SIGUSR1,  SIGUSR2,  SIGALRM,
                        SIGXCPU, SIGVTALRM, SIGPROF, SIGTSTP, SIGCONT, SIGWINCH, SIGRTMIN};
    void (*before[std::size(sigs)])(int);
    for (size_t i = 0; i < std::size(sigs); ++i) {
        struct sigaction sa{};
        sigaction(sigs[i], nullptr, &sa);
        before[i] = sa.sa_handler;
    }
    {
        Pty pty;
        TerminalKeys keys(pty.slave, 25);
        for (size_t i = 0; i < std::size(sigs); ++i) {
            struct sigaction sa{};
            sigaction(sigs[i], nullptr, &sa);
            // Covers ending signals as well as stop, continue and resize: while the reader lives,
            // each must have a handler other than the one found before.
            EXPECT_NE(sa.sa_handler, before[i]) << strsignal(sigs[i]);
            // With SA_RESTART the kernel would resume an interrupted read by itself, and the wait
            // would not get the chance to look at the signal.
            EXPECT_EQ(sa.sa_flags & SA_RESTART, 0) << strsignal(sigs[i]);
        }
    }
    for (size_t i = 0; i < std::size(sigs); ++i) {
        struct sigaction sa{};
        sigaction(sigs[i], nullptr, &sa);
        EXPECT_EQ(sa.sa_handler, before[i]) << strsignal(sigs[i]);
    }
}

// A child reads keys on the terminal until the signal comes, restores it and ends as the
// signal asks; the modes it leaves behind are compared as a whole.
TEST(TerminalKeysSignals, ChildEndsAsTheSignalWithModesRestored) {
    Watchdog watchdog;
    for (int sig : kEndingSignals) {
        SCOPED_TRACE(strsignal(sig));
        Pty pty;
        termios before = modes_of(pty.slave);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            TerminalKeys keys(pty.slave, 25);
            int k = next_key(keys);
            int got = keys.ending_signal();
            keys.restore();
            if (k != kEndOfInput || got != sig) _exit(10);
            terminal::end_as_signal(sig);
        }
        ASSERT_TRUE(await_raw(pty.slave, true)) << "child never went raw";
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
        }
        EXPECT_MODES(modes_of(pty.slave), before);
    }
}

TEST(TerminalKeysSignals, StopRestoresAndContinueGoesRawAgain) {
    Watchdog watchdog;
    Pty pty;
    Pipe report;
    termios before = modes_of(pty.slave);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0);  // a group of its own that the test process can stop and continue
        TerminalKeys keys(pty.slave, 25);
        int k = 0;
        const std::string kinds = events_before_key(keys, k);
        const int resumes = int(std::count(kinds.begin(), kinds.end(), char('0' + Event::Resumed)));
        char out[2] = {static_cast<char>(k), static_cast<char>(resumes)};
        _exit(write(report.out, out, 2) == 2 ? 0 : 11);
    }
    ASSERT_TRUE(await_raw(pty.slave, true));
    kill(pid, SIGTSTP);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_MODES(modes_of(pty.slave), before);  // cooked while stopped
    kill(pid, SIGCONT);
    ASSERT_TRUE(await_raw(pty.slave, true)) << "raw mode not back after SIGCONT";
    EXPECT_MODES(modes_of(pty.slave), terminal::raw_modes(before));
    write_all(pty.master, "k");
    char in[2] = {};
    await_input(report.in);
    ASSERT_EQ(read(report.in, in, 2), 2);
    EXPECT_EQ(in[0], 'k');  // the read went on waiting after the stop
    EXPECT_GE(in[1], 1);    // and a resume came before it, to redraw
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TerminalKeysSignals, ResizeAndContinueComeAsEventsAndTheWaitGoesOn) {
    Watchdog watchdog;
    struct { int sig; Event::Kind kind; } cases[] = {{SIGWINCH, Event::Resized}, {SIGCONT, Event::Resumed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        Pty pty;
        TerminalKeys keys(pty.slave, 25, pty.slave);
        std::thread sender = signals_then_key(c.sig, 1, 50000, pty.master);
        int key = 0;
        EXPECT_EQ(events_before_key(keys, key), std::string(1, char('0' + c.kind)));
        EXPECT_EQ(key, 'k');
        sender.join();
        EXPECT_TRUE(keys.raw());
        EXPECT_EQ(keys.ending_signal(), 0);
    }
}

// A resize gives the output terminal's size; without one to read it from there is none.
TEST(TerminalKeysSignals, AResizeCarriesTheOutputTerminalsSize) {
    Watchdog watchdog;
    for (bool with_output : {true, false}) {
        SCOPED_TRACE(with_output ? "an output terminal" : "none");
        Pty pty;
        winsize ws{};
        ws.ws_col = 100;
        ws.ws_row = 30;
        ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &ws), 0);
        TerminalKeys keys(pty.slave, 25, with_output ? pty.slave : -1);
        raise(SIGWINCH);
        std::thread typist([&pty] {
            usleep(100000);
            write_all(pty.master, "k");
        });
        const Event e = keys.next();
        typist.join();
        if (with_output) {
            EXPECT_EQ(e.kind, Event::Resized);
            EXPECT_EQ(e.cols, 100);
            EXPECT_EQ(e.rows, 30);
            EXPECT_EQ(next_key(keys), 'k');
        } else {
            EXPECT_EQ(e.kind, Event::Key);
        }
    }
}

// A resize that came before the wait began comes at once, not behind the next key.
TEST(TerminalKeysSignals, AResizeBeforeTheWaitComesAtOnce) {
    Watchdog watchdog;
    Pty pty;
    TerminalKeys keys(pty.slave, 25, pty.slave);
    auto t0 = Clock::now();
    raise(SIGWINCH);
    std::thread typist([&pty] {
        usleep(300000);
        write_all(pty.master, "k");
    });
    EXPECT_EQ(keys.next().kind, Event::Resized);
    EXPECT_LT(ms_since(t0), 300) << "the resize waited for a key";
    EXPECT_EQ(next_key(keys), 'k');
    typist.join();
    EXPECT_FALSE(keys.key_waiting());  // a resize is not a key
    raise(SIGWINCH);
    TerminalKeys::reset_signals();  // forgotten
    pty.type("j");
    EXPECT_EQ(keys.next().code, 'j');
}

// --- not a terminal -------------------------------------------------------------------------

TEST(TerminalKeysPipe, DecodesTheSameWithoutRawMode) {
    Watchdog watchdog;
    Pipe pipe;
    TerminalKeys keys(pipe.in, 25);
    EXPECT_FALSE(keys.terminal());
    EXPECT_FALSE(keys.raw());
    write_all(pipe.out, "\e[6~x\x7f");
    EXPECT_EQ(read_codes(keys, 4), ext(0x51) + "x\x08");
    auto t0 = Clock::now();
    write_all(pipe.out, "\x1b");
    EXPECT_EQ(next_key(keys), 0x1B);
    EXPECT_GE(ms_since(t0), 24);
}

// QUILLREST_IDLE: whole seconds, 0 for none; unset, none on a terminal and 600 s off one; any
// other text the 600 s a door would have, marked bad so that it is said.
TEST(TerminalKeysEnv, IdleLimitValue) {
    struct Case {
        const char* value;
        bool terminal;
        int64_t seconds;
        bool bad;
    } cases[] = {
        {nullptr, true, 0, false},      {nullptr, false, 600, false},   {"", true, 0, false},
        {"", false, 600, false},        {"30", true, 30, false},        {"30", false, 30, false},
        {"0", false, 0, false},         {"007", true, 7, false},        {"999999999", true, 999999999, false},
        {"1000000000", true, 600, true}, {"10m", true, 600, true},      {"-1", false, 600, true},
        {" 60", true, 600, true},       {"60 ", true, 600, true},       {"1e3", true, 600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + (c.terminal ? " on a terminal" : " off one"));
        const terminal::IdleLimit got = terminal::idle_limit(c.value, c.terminal);
        EXPECT_EQ(got.seconds, c.seconds);
        EXPECT_EQ(got.bad, c.bad);
    }
}

TEST(TerminalKeysEnv, EscapeDelayValue) {
    struct { const char* value; int ms; } cases[] = {
        {nullptr, 25}, {"", 25},     {"10", 10},   {"0", 0},       {"250", 250},
        {"10000", 10000}, {"10001", 25}, {"abc", 25}, {"-5", 25}, {"12ms", 25},
        {" 5", 25},    {"99999999999999", 25},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal::escape_delay_ms(c.value), c.ms) << (c.value ? c.value : "(unset)");
}

}  // namespace
