// The stand-in of the pseudo-terminal benchmarks: a program that answers keys with bytes recorded
// from the reader, each answer in one write, the ideal a reader could reach. It is started like
// the reader (exec'd, so its start-up counts) and uses only the C library.
//   quill_replay RECORDING [--blocking-read]
// The recording is a sequence of steps, each: the number of key bytes to read first (uint32),
// the answer's size (uint32), the number of device-attributes questions (ESC [ c) the answer
// holds (uint32, counted when the recording is made, so that finding them is no work of this
// program's), the answer. The first step's key count is 0: its answer goes out at start. After
// the last step's answer the program ends, as the reader does after its last key. Like the
// reader, it takes the terminal's reply to each question (ESC [ ? ... c) before it reads the
// next key, and it waits for a key as the reader must, which wakes for signals too: a poll of
// the terminal and of a self-pipe (which no handler writes here), then the read. With
// --blocking-read it only reads, as a program that need not wake for signals could: a
// reference, not a reader.
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool read_all(int fd, char* p, size_t n) {
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got > 0) p += got, n -= size_t(got);
        else if (got < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

void write_all(const char* p, size_t n) {
    while (n > 0) {
        const ssize_t put = write(1, p, n);
        if (put > 0) p += put, n -= size_t(put);
        else if (put < 0 && errno == EINTR) continue;
        else return;
    }
}

// Waits until a key (or the end) can be read: the terminal and the self-pipe polled together.
void wait_for_key(int wake) {
    pollfd p[2] = {{0, POLLIN, 0}, {wake, POLLIN, 0}};
    while (poll(p, 2, -1) < 0 && errno == EINTR) {
    }
}

// Reads and drops a terminal's replies: ESC [ ? parameters c, `count` times, taking what has
// come in one read as the reader does. Like the reader it waits for them with a time limit (so
// that the wait is no key wait) and gives up after it.
bool take_replies(int count) {
    int state = 0;  // 0 before ESC, 1 after ESC, 2 after ESC [, 3 in the parameters
    char buf[256];
    while (count > 0) {
        pollfd p{0, POLLIN, 0};
        const int r = poll(&p, 1, 3000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return true;  // no reply: go on as the reader does
        const ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\x1b') state = 1;
            else if (state == 1) state = c == '[' ? 2 : 0;
            else if (state == 2) state = c == '?' ? 3 : 0;
            else if (state == 3 && c == 'c') state = 0, --count;
        }
    }
    return true;
}

uint32_t u32(const char* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const bool blocking_read = argc > 2 && strcmp(argv[2], "--blocking-read") == 0;
    const int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 2;
    char* rec = static_cast<char*>(malloc(size_t(st.st_size) + 1));
    if (!rec || !read_all(fd, rec, size_t(st.st_size))) return 2;
    close(fd);

    termios t;
    if (tcgetattr(0, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(0, TCSANOW, &t);
    }
    int wake[2];
    if (pipe(wake) != 0) return 2;
    char keys[64];
    for (size_t off = 0; off + 12 <= size_t(st.st_size);) {
        size_t want = u32(rec + off);
        const uint32_t size = u32(rec + off + 4);
        const int asked = int(u32(rec + off + 8));
        off += 12;
        if (want > 0 && !blocking_read) wait_for_key(wake[0]);
        while (want > 0) {
            const size_t n = want < sizeof keys ? want : sizeof keys;
            if (!read_all(0, keys, n)) return 1;
            want -= n;
        }
        if (size > 0) write_all(rec + off, size);
        if (!take_replies(asked)) return 1;
        off += size;
    }
    return 0;
}
