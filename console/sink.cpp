/*
 * Pushes bytes out to a descriptor, waiting in poll() while it is full, until all are written or
 * the sink stops. Once an ending signal is seen, the rest goes through a non-blocking path bound
 * by a deadline. An error or a missed deadline sets stopped_, after which later write() calls drop
 * their bytes.
 */
#include "console/sink.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/ending.h"

namespace console {

void FdSink::write(const char* data, size_t n) {
    while (n > 0 && !stopped_) {
        if (ending_signal()) return write_while_ending(data, n);
        ++calls;
        const ssize_t w = ::write(fd_, data, n);
        if (w > 0) {
            data += w;
            n -= size_t(w);
        } else if (w < 0 && errno == EINTR) {
            continue;  // the loop head looks for an ending signal
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, -1);  // interrupted: the loop head decides
        } else {
            // A return of 0 sets no errno, so it counts as EIO.
            lose(w < 0 ? errno : EIO);
        }
    }
}

// Without blocking, until the grace period after the ending signal is over.
void FdSink::write_while_ending(const char* data, size_t n) {
    const int flags = fcntl(fd_, F_GETFL);
    // True when this call set O_NONBLOCK. Other processes can share the open file description that
    // holds the flag, so it is put back below.
    const bool switched =
        flags >= 0 && !(flags & O_NONBLOCK) && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
    // Counted from the signal, so successive calls share one grace period.
    const int64_t deadline = ending_since_ms() + kEndingGraceMs;
    while (n > 0) {
        ++calls;
        const ssize_t w = ::write(fd_, data, n);
        if (w > 0) {
            data += w;
            n -= size_t(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int64_t left = deadline - monotonic_ms();
            if (left <= 0) {
                stopped_ = cut_short_ = true;
                break;
            }
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, int(left));
        } else {
            lose(w < 0 ? errno : EIO);
            break;
        }
    }
    if (switched) fcntl(fd_, F_SETFL, flags);
}

void FdSink::lose(int err) {
    stopped_ = cut_short_ = true;
    if (on_loss_ == OnLoss::EndReader) note_output_lost(err);
}

}  // namespace console
