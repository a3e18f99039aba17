// Where output bytes go: a file descriptor, or memory for tests.
#pragma once
#include <cstddef>
#include <string>

namespace console {

// Where output bytes go.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const char* data, size_t n) = 0;
};

// Writes to a file descriptor, retrying short writes and EINTR; errors are ignored.
class FdSink : public Sink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    void write(const char* data, size_t n) override;
    int calls = 0;  // write(2) calls made
private:
    int fd_;
};

// Collects output in memory (tests).
class StringSink : public Sink {
public:
    void write(const char* data, size_t n) override {
        out.append(data, n);
        ++writes;
    }
    std::string out;
    int writes = 0;
};

}  // namespace console
