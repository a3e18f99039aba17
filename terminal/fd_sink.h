// Output to a file descriptor: the terminal, a pipe or a socket.
#pragma once
#include <cstddef>
#include <cstdint>

#include "screen/sink.h"

namespace terminal {

// Writes to a file descriptor, retrying short writes and EINTR. Once an ending signal is
// recorded (terminal/ending.h) no write blocks any more: what the other side takes within
// kEndingGraceMs of the signal goes out and the rest is dropped, so a terminal that stopped
// reading cannot hold the process. A write error (the other side gone, a full disk) stops the
// sink for good; lost() names it.
class FdSink : public screen::Sink {
public:
    static constexpr int64_t kEndingGraceMs = 500;

    explicit FdSink(int fd) : fd_(fd) {}
    void write(const char* data, size_t n) override;
    int lost() const override { return lost_; }
    bool cut_short() const { return cut_short_; }  // bytes were dropped or could not be written
    int calls = 0;                                  // write(2) calls made

private:
    void wait_writable();
    void lose(int err);

    int fd_;
    int lost_ = 0;
    bool stopped_ = false;
    bool cut_short_ = false;
};

}  // namespace terminal
