#pragma once
// A pipe for tests, both ends closed when it goes.
#include <unistd.h>

#include <gtest/gtest.h>

namespace testsupport {

struct Pipe {
    int in = -1, out = -1;  // read end, write end
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        in = fds[0];
        out = fds[1];
    }
    ~Pipe() {
        close_reader();
        close_writer();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_reader() {
        if (in >= 0) close(in);
        in = -1;
    }
    void close_writer() {
        if (out >= 0) close(out);
        out = -1;
    }
};

}  // namespace testsupport
