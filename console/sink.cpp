#include "console/sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace console {

void FdSink::write(const char* data, size_t n) {
    while (n > 0) {
        ++calls;
        const ssize_t w = ::write(fd_, data, n);
        if (w > 0) {
            data += w;
            n -= size_t(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
        } else {
            return;  // the reader does not look at write failures
        }
    }
}

}  // namespace console
