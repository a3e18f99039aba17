// How output ends: FdSink once an ending signal is recorded or the other side has gone, and the
// restore record's bytes on a terminal that stopped reading.
#include "terminal/ending.h"

#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "terminal/fd_sink.h"
#include "terminal/terminal_input.h"
#include "tests/support/pipe.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Writes into fd (non-blocking for the while) until it takes no more.
void fill(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    // A pseudo-terminal moves what it holds to its other side in the background: full means
    // full after a pause too.
    for (int pass = 0; pass < 100; ++pass) {
        bool took = false;
        while (write(fd, chunk.data(), chunk.size()) > 0) took = true;
        if (!took && pass > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fcntl(fd, F_SETFL, flags);
}

using testsupport::Pipe;

class Ending : public testing::Test {
protected:
    void SetUp() override {
        terminal::forget_ending();
        signal(SIGPIPE, SIG_IGN);
        alarm(30);  // a write that blocks for good ends the test instead of hanging it
    }
    void TearDown() override {
        alarm(0);
        terminal::forget_ending();
        terminal::set_restore_output(-1, "");
    }
};

TEST_F(Ending, FdSinkOnAFullOrAbandonedPipe) {
    const std::string lots(1 << 20, 'y');
    struct Case {
        const char* name;
        bool signal_first;  // an ending signal recorded before the write
        bool reader_gone;
        int lost;  // the error the sink names
    } cases[] = {
        {"full, an ending signal recorded: gives up after the grace period", true, false, 0},
        {"the reader gone: EPIPE", false, true, EPIPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal::forget_ending();
        Pipe p;
        fill(p.out);
        if (c.reader_gone) {
            p.close_reader();
        }
        if (c.signal_first) terminal::note_ending_signal(SIGTERM);
        terminal::FdSink sink(p.out);
        const auto t0 = Clock::now();
        sink.write(lots.data(), lots.size());
        EXPECT_LT(ms_since(t0), 5000);
        EXPECT_TRUE(sink.cut_short());
        EXPECT_EQ(sink.lost(), c.lost);
        const int calls = sink.calls;
        sink.write("more", 4);
        EXPECT_EQ(sink.calls, calls) << "a stopped sink writes nothing more";
        if (c.signal_first) {
            EXPECT_EQ(fcntl(p.out, F_GETFL) & O_NONBLOCK, 0) << "the descriptor is left non-blocking";
        }
    }
}

// The write is already blocked when the signal comes: it ends within the grace period.
TEST_F(Ending, BlockedWriteEndsWhenAnEndingSignalArrives) {
    Pipe keys, out;
    terminal::TerminalKeys handlers(keys.in, 25);  // its handlers record the ending signal
    fill(out.out);
    const pthread_t self = pthread_self();
    std::thread sender([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(self, SIGTERM);
    });
    terminal::FdSink sink(out.out);
    const std::string lots(1 << 20, 'y');
    const auto t0 = Clock::now();
    sink.write(lots.data(), lots.size());
    const long took = ms_since(t0);
    sender.join();
    EXPECT_EQ(terminal::ending_signal(), SIGTERM);
    EXPECT_TRUE(sink.cut_short());
    EXPECT_LT(took, 5000);
    EXPECT_EQ(keys::next_key(handlers), keys::kEndOfInput);
}

// On a terminal that stopped reading, the restore bytes make room for themselves: the output
// it has not taken is dropped and they are the last thing the terminal gets.
TEST_F(Ending, RestoreBytesMakeRoomOnAStalledTerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fill(slave);
    terminal::set_restore_output(slave, "\x1b[r");
    EXPECT_FALSE(terminal::write_restore_output(false)) << "room without dropping anything?";
    EXPECT_TRUE(terminal::write_restore_output(true));
    EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string got;
    char buf[65536];
    for (int i = 0; i < 200; ++i) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (got.size() >= 3 && got.compare(got.size() - 3, 3, "\x1b[r") == 0) break;
    }
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.substr(got.size() - 3), "\x1b[r");
    close(master);
    close(slave);
}

// Endless recursion as a stand-in for any stack overflow: the fault's handler runs on a stack of
// its own and gives the terminal back, modes and bytes, before the fault ends the process.
int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = char(depth);
    return depth > -1 ? recurse(depth + 1) + frame[0] : 0;
}

TEST_F(Ending, AStackOverflowGivesTheTerminalBack) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    const pid_t child = fork();
    if (child == 0) {
        alarm(0);
        terminal::guard_process();
        terminal::arm_modes(slave, cooked, true);
        termios raw = terminal::raw_modes(cooked);
        tcsetattr(slave, TCSANOW, &raw);
        terminal::set_restore_output(slave, "\x1b[r");
        _exit(recurse(0));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
#ifdef QUILL_SANITIZED
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0);  // the sanitizer's report
#else
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
#endif
    termios now{};
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_EQ(now.c_lflag, cooked.c_lflag);
    EXPECT_EQ(now.c_iflag, cooked.c_iflag);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    char buf[64];
    const ssize_t n = read(master, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), "\x1b[r");
    close(master);
    close(slave);
}

}  // namespace
