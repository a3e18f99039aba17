// A caller of the reader run as a door: the reader's standard input and output are one stream
// socket (a socket pair, or a TCP connection through a launcher such as socat). The caller takes
// the CP437 bytes exactly as they come and sends each key only once the reader waits for it (its
// main thread in a key wait with no timeout, every key sent before read), as a person would: the
// reader drops keys typed while it is still writing.
//
// A tour is a list of steps: the keys, then exactly the bytes the reader writes before its next
// key wait. DoorCaller::advance() does whatever can be done now without waiting, so one loop can
// drive many callers at once:
//
//   DoorCaller c(fd, bare_tour(), [&] { return reader_pid; });
//   while (c.advance()) { poll c.fd() for a millisecond }
//   EXPECT_TRUE(c.finished()) << c.error();
//
// Header-only, for the serving tests and the load benchmark alike.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "issue/records.h"
#include "reader/reader.h"
#include "tests/support/pty_session.h"

namespace testsupport {

struct TourStep {
    std::string keys;     // empty for the first step: the connection itself
    std::string written;  // what the stream carries (each line feed as CR LF) up to the next wait
};

// The stream's form of bytes: each line feed as CR LF.
inline std::string stream_bytes(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 16);
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline std::string screen_bytes(const issue::Screen& s) { return stream_bytes(s.bytes()) + "\r\n"; }

// Bare mode through a section menu and one of its articles: PageOne; F1, which does nothing; E and
// its menu; the first article, its first two pages; Escape, the menu; R, PageOne; Q, closing
// screen 3; a key, the reset string twice and the end.
inline std::vector<TourStep> bare_tour(std::string_view f1 = "\x1bOP") {
    const issue::Issue& is = issue::the_issue();
    const issue::Menu& menu = *issue::find_section(is, 'E')->menu;
    const issue::Item& item = menu.items[0];  // a paged article of several pages
    const std::string prompt = stream_bytes(reader::kPagePrompt);
    return {
        {"", screen_bytes(is.pageone)},
        {std::string(f1), ""},
        {"E", screen_bytes(menu.screen)},
        {std::string(1, item.letter), "\x1b[2J" + screen_bytes(item.article->pages[0]) + prompt},
        {"D", screen_bytes(item.article->pages[1]) + prompt},
        {"\x1b", screen_bytes(menu.screen)},
        {"R", screen_bytes(is.pageone)},
        {"Q", screen_bytes(is.closing[2])},
        {"x", screen_bytes(is.reset) + screen_bytes(is.reset)},
    };
}

class DoorCaller {
public:
    // fd: the caller's end of a stream socket (closed on destruction). find_reader names the
    // reader's process once it exists (<= 0 until then).
    DoorCaller(int fd, std::vector<TourStep> tour, std::function<pid_t()> find_reader)
        : started(Clock::now()), fd_(fd), tour_(std::move(tour)), find_(std::move(find_reader)) {
        want_ = tour_.empty() ? std::string() : tour_[0].written;
    }
    ~DoorCaller() { hang_up(); }
    DoorCaller(const DoorCaller&) = delete;
    DoorCaller& operator=(const DoorCaller&) = delete;

    int fd() const { return fd_; }
    pid_t reader() const { return pid_; }
    bool finished() const { return phase_ == Phase::Done; }
    bool failed() const { return phase_ == Phase::Failed; }
    const std::string& error() const { return error_; }
    size_t step() const { return step_; }
    // At its step's key wait (the step's bytes all came), not yet sending the next keys.
    bool waiting() const { return phase_ == Phase::Send && waited_; }
    // While held, the caller stops at each key wait; the tour goes on once released.
    bool hold = false;
    // Called once at each key wait, with the step whose bytes have all come.
    std::function<void(size_t step)> at_wait;

    // Takes what has arrived and moves on as far as it can now. False once finished or failed.
    bool advance() {
        if (phase_ == Phase::Done || phase_ == Phase::Failed) return false;
        if (!receive()) return false;
        if (pid_ <= 0) pid_ = find_();
        switch (phase_) {
        case Phase::Receive:
            if (received.size() < want_.size()) return true;
            waited_ = false;
            phase_ = step_ + 1 < tour_.size() ? Phase::Send : Phase::End;
            return phase_ == Phase::Send ? send_next() : true;
        case Phase::Send: return send_next();
        case Phase::Read: return check_read();
        default: return true;  // Phase::End: the end of the stream comes through receive()
        }
    }

    // Closes the connection, as a caller who drops it.
    void hang_up() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    std::string received;
    Clock::time_point started, ended;

private:
    enum class Phase { Receive, Send, Read, End, Done, Failed };

    bool fail(std::string why) {
        phase_ = Phase::Failed;
        error_ = "step " + std::to_string(step_) + " (keys \"" + printable(tour_[step_].keys) +
                 "\"): " + why;
        return false;
    }

    // Reads what is there; every byte must be the next one the tour expects.
    bool receive() {
        if (fd_ < 0) return fail("connection closed");
        char buf[16384];
        for (;;) {
            const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                const size_t from = received.size();
                received.append(buf, size_t(n));
                if (received.size() > want_.size() || received.compare(from, size_t(n), want_, from, size_t(n)) != 0) {
                    const size_t at = mismatch();
                    return fail("unexpected bytes at offset " + std::to_string(at) + ": \"" +
                                printable(received.substr(at, 60)) + "\"");
                }
                continue;
            }
            if (n == 0) {
                if (step_ + 1 != tour_.size() || received.size() != want_.size())
                    return fail("the stream ended after " + std::to_string(received.size()) + " of " +
                                std::to_string(want_.size()) + " bytes");
                phase_ = Phase::Done;
                ended = Clock::now();
                return false;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            return fail(std::string("recv: ") + strerror(errno));
        }
    }

    size_t mismatch() const {
        size_t i = 0;
        while (i < received.size() && i < want_.size() && received[i] == want_[i]) ++i;
        return i;
    }

    // At the key wait: the next keys go out once the reader sleeps in it.
    bool send_next() {
        if (pid_ <= 0) return true;
        const InputWait w = input_wait(pid_);
        if (w == InputWait::Gone) return fail("the reader ended");
        if (w != InputWait::ForKey) return true;
        if (!waited_ && at_wait) at_wait(step_);
        waited_ = true;
        if (hold) return true;
        const auto io = process_io(pid_);
        if (!io) return fail("no /proc/" + std::to_string(pid_) + "/io");
        rchar_ = io->rchar;
        ++step_;
        want_ += tour_[step_].written;
        const std::string& k = tour_[step_].keys;
        if (::send(fd_, k.data(), k.size(), MSG_NOSIGNAL) != ssize_t(k.size()))
            return fail(std::string("send: ") + strerror(errno));
        phase_ = Phase::Read;
        return true;
    }

    // The reader has read every byte of the keys: from here on it writes the step's bytes.
    bool check_read() {
        const auto io = process_io(pid_);
        if (io && io->rchar < rchar_ + tour_[step_].keys.size()) return true;
        phase_ = Phase::Receive;
        return advance();
    }

    int fd_;
    std::vector<TourStep> tour_;
    std::function<pid_t()> find_;
    pid_t pid_ = -1;
    size_t step_ = 0;
    std::string want_;  // every step's bytes so far
    Phase phase_ = Phase::Receive;
    bool waited_ = false;
    uint64_t rchar_ = 0;
    std::string error_;
};

// Drives the callers until every one has finished or failed, or `until` holds: true then;
// false when the time ran out first.
inline bool drive(const std::vector<DoorCaller*>& callers, Ms timeout,
                  const std::function<bool()>& until = {}) {
    const auto deadline = Clock::now() + timeout;
    std::vector<pollfd> fds;
    for (;;) {
        bool busy = false;
        fds.clear();
        for (DoorCaller* c : callers) {
            if (c->advance()) busy = true;
            if (c->fd() >= 0 && !c->finished() && !c->failed()) fds.push_back({c->fd(), POLLIN, 0});
        }
        if (!busy || (until && until())) return true;
        if (Clock::now() >= deadline) return false;
        poll(fds.data(), fds.size(), 1);
    }
}

}  // namespace testsupport
