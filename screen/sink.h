// Where output bytes go: the interface the display writes to, and memory for tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace screen {

// Where output bytes go.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const char* data, size_t n) = 0;
    // The error (errno) that stopped the output for good, 0 while it goes out.
    virtual int lost() const { return 0; }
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

}  // namespace screen
