#include "terminal/fd_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/ending.h"

namespace terminal {

void FdSink::write(const char* data, size_t n) {
    int flags = -1;  // the descriptor's own flags while it is made non-blocking
    while (n > 0 && !stopped_) {
        if (ending_signal() && flags < 0) {  // from now on no write blocks
            flags = fcntl(fd_, F_GETFL);
            if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        }
        ++calls;
        const ssize_t w = ::write(fd_, data, n);
        if (w > 0) {
            data += w;
            n -= size_t(w);
        } else if (w < 0 && errno == EINTR) {
            continue;  // the loop head looks for an ending signal
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_writable();
        } else {
            lose(w < 0 ? errno : EIO);
        }
    }
    if (flags >= 0) fcntl(fd_, F_SETFL, flags);
}

// Until the descriptor takes bytes again or a signal comes; once an ending signal is recorded,
// no longer than its grace period, after which the sink stops.
void FdSink::wait_writable() {
    int timeout = -1;
    if (ending_signal()) {
        const int64_t left = ending_since_ms() + kEndingGraceMs - monotonic_ms();
        if (left <= 0) {
            stopped_ = cut_short_ = true;
            return;
        }
        timeout = int(left);
    }
    pollfd p{fd_, POLLOUT, 0};
    poll(&p, 1, timeout);
}

void FdSink::lose(int err) {
    stopped_ = cut_short_ = true;
    if (!lost_) lost_ = err ? err : EIO;
}

}  // namespace terminal
