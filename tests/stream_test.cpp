// The built reader with its output going to a file, a pipe or a socket: the stream is the
// magazine's bytes exactly. A regular file gets them in 512-byte blocks with the remainder however
// the program ends; a pipe or socket (a caller's terminal on the other side, as for a door) has
// every Screen whole before the reader waits for its key.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "issue/records.h"
#include "tests/support/reader_fixture.h"

using namespace testing_support;

namespace {

using namespace std::chrono_literals;

enum class Out { File, Pipe, Socket };

// The reader as a child process: keys through a pipe and output to a file or a pipe, or both
// on one end of a socket pair (as a door is run).
class Child {
public:
    Child(std::vector<std::string> args, Out to) {
        int in[2], out_fd = -1;
        if (to == Out::Socket) {
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, in), 0);
            std::swap(in[0], in[1]);  // in[1] is ours, in[0] the reader's
            out_fd = in[0];
            read_fd_ = in[1];
        } else {
            EXPECT_EQ(pipe(in), 0);
        }
        if (to == Out::Pipe) {
            int out[2];
            EXPECT_EQ(pipe(out), 0);
            out_fd = out[1];
            read_fd_ = out[0];
        } else if (to == Out::File) {
            char tmpl[] = "/tmp/quillrest-out-XXXXXX";
            out_fd = mkstemp(tmpl);
            path_ = tmpl;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out_fd, 1);
            close(in[1]);
            if (read_fd_ >= 0 && read_fd_ != in[1]) close(read_fd_);
            std::vector<char*> argv{const_cast<char*>(QUILLREST_BINARY)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        if (out_fd != in[0]) close(out_fd);
        keys_ = in[1];
        socket_ = to == Out::Socket;
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (keys_ >= 0) close(keys_);
        if (read_fd_ >= 0 && !socket_) close(read_fd_);
        if (!path_.empty()) unlink(path_.c_str());
    }

    // True once the child sleeps in its key read (a read of the pipe, or a poll on it) for a while.
    bool wait_for_key_read() {
        int quiet = 0;
        for (int i = 0; i < 1000 && quiet < 3; ++i) {
            drain_pipe();
            std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
            std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            std::ifstream wchan("/proc/" + std::to_string(pid_) + "/wchan");
            std::string w;
            wchan >> w;
            size_t paren = s.rfind(')');
            std::ifstream call("/proc/" + std::to_string(pid_) + "/syscall");
            std::string nr, fd;
            call >> nr >> fd;
            const bool reads_keys = nr == std::to_string(SYS_read) && fd == "0x0";
            bool sleeping = paren != std::string::npos && s.size() > paren + 2 && s[paren + 2] == 'S';
            quiet = sleeping && (reads_keys || w.find("poll") != std::string::npos || w.find("select") != std::string::npos)
                        ? quiet + 1
                        : 0;
            std::this_thread::sleep_for(10ms);
        }
        return quiet >= 3;
    }
    void signal(int sig) { kill(pid_, sig); }
    void press(std::string_view k) { EXPECT_EQ(write(keys_, k.data(), k.size()), ssize_t(k.size())); }
    void end_input() {
        if (socket_) {
            shutdown(keys_, SHUT_WR);
            return;
        }
        close(keys_);
        keys_ = -1;
    }
    int exit_status() {
        int st = 0;
        waitpid(pid_, &st, 0);
        reaped_ = true;
        drain_pipe();
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    // Everything that has reached the file or the pipe so far.
    std::string output() {
        drain_pipe();
        if (read_fd_ >= 0) return piped_;
        std::ifstream in(path_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<size_t> reads;  // sizes of what each read of the pipe got

private:
    void drain_pipe() {
        if (read_fd_ < 0) return;
        pollfd p{read_fd_, POLLIN, 0};
        char buf[65536];
        while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            ssize_t n = read(read_fd_, buf, sizeof buf);
            if (n <= 0) break;
            piped_.append(buf, size_t(n));
            reads.push_back(size_t(n));
        }
    }
    pid_t pid_ = -1;
    int keys_ = -1, read_fd_ = -1;
    bool reaped_ = false, socket_ = false;
    std::string path_, piped_;
};

const issue::Issue& the() { return issue::the_issue(); }

size_t whole_blocks(size_t n) { return n / 512 * 512; }

TEST(Stream, ToAFileInBlocksWithTheRestAtTheEnd) {
    struct Case { const char* name; std::vector<std::string> keys; bool end_input; std::string after; } cases[] = {
        {"I", {"I"}, false, ""},
        {"end of input", {}, true, ""},
        {"Q", {"Q", "k"}, false, as_sent(the().closing[2]) + as_sent(the().reset) + as_sent(the().reset)},
    };
    for (auto& c : cases) {
        Child child({"/0"}, Out::File);
        ASSERT_TRUE(child.wait_for_key_read()) << c.name;
        std::string pageone = as_sent(the().pageone);
        EXPECT_EQ(child.output(), pageone.substr(0, whole_blocks(pageone.size()))) << c.name;
        for (auto& k : c.keys) {
            ASSERT_TRUE(child.wait_for_key_read()) << c.name;
            child.press(k);
        }
        if (c.end_input) child.end_input();
        EXPECT_EQ(child.exit_status(), 0) << c.name;
        EXPECT_EQ(child.output(), pageone + c.after) << c.name;
    }
}

// A tour in normal mode; at every key wait the caller has every Screen so far, whole.
TEST(Stream, ToAPipeOrSocketEveryScreenWholeBeforeItsKeyWait) {
    const issue::Menu& menu = *issue::find_section(the(), 'E')->menu;
    const issue::Item& item = menu.items[0];
    ASSERT_EQ(item.kind, issue::Item::PagedArticle);
    const issue::Article& article = *item.article;
    ASSERT_GE(article.count, 2);
    const std::string page_prompt = crlf(reader::kPagePrompt);
    // Each key, then what the reader writes before its next key wait.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"", as_sent(the().intro)},
        {"x", as_sent(the().title)},
        {"x", as_sent(the().pageone)},
        {"E", as_sent(menu.screen)},
        {std::string(1, item.letter), "\x1b[2J" + as_sent(article.pages[0]) + page_prompt},
        {"L", as_sent(article.pages[article.count - 1]) + page_prompt},
        {"D", as_sent(menu.screen)},
        {"R", as_sent(the().pageone)},
        {"Q", as_sent(the().closing[0])},
        {"x", as_sent(the().closing[1])},
        {"x", as_sent(the().closing[2])},
    };
    for (Out to : {Out::Pipe, Out::Socket}) {
        SCOPED_TRACE(to == Out::Pipe ? "pipe" : "socket pair");
        Child child({}, to);
        std::string want;
        for (const auto& [key, written] : steps) {
            if (!key.empty()) child.press(key);
            want += written;
            ASSERT_TRUE(child.wait_for_key_read()) << "after " << key;
            ASSERT_EQ(child.output(), want) << "after " << key;
        }
        child.press("x");
        EXPECT_EQ(child.exit_status(), 0);
        EXPECT_EQ(child.output(), want + as_sent(the().reset) + as_sent(the().reset));
    }
}

// Output to a pipe or socket, kept held until a key wait, goes out in one write there.
TEST(Stream, ToAPipeTheHeldScreenGoesOutInOneWrite) {
    Child child({}, Out::Pipe);
    ASSERT_TRUE(child.wait_for_key_read());
    EXPECT_EQ(child.reads, std::vector<size_t>{as_sent(the().intro).size()});
    child.end_input();
    EXPECT_EQ(child.exit_status(), 0);
}

TEST(Stream, OutputKindIsDetected) {
    char tmpl[] = "/tmp/quillrest-caps-XXXXXX";
    const int file = mkstemp(tmpl);
    ASSERT_GE(file, 0);
    unlink(tmpl);
    int p[2], sp[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    const int null = open("/dev/null", O_WRONLY);
    struct Case { const char* name; int fd; bool file; } cases[] = {
        {"regular file", file, true}, {"pipe", p[1], false}, {"socket", sp[0], false}, {"/dev/null", null, false},
    };
    for (const auto& c : cases) {
        const terminal::TermCaps caps = terminal::TermCaps::detect(c.fd);
        EXPECT_FALSE(caps.tty) << c.name;
        EXPECT_EQ(caps.file, c.file) << c.name;
    }
    for (int fd : {file, p[0], p[1], sp[0], sp[1], null}) close(fd);
}

TEST(Stream, ASignalEndsTheReaderAndTheRestIsStillDelivered) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        Child child({"/0"}, Out::File);
        ASSERT_TRUE(child.wait_for_key_read());
        child.signal(sig);
        EXPECT_EQ(child.exit_status(), 128 + sig);
        EXPECT_EQ(child.output(), as_sent(the().pageone)) << sig;
    }
}

}  // namespace
