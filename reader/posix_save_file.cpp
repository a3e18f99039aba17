// Saving to a file on a POSIX system.
#include "reader/posix_save_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "terminal/ending.h"
#include "screen/terminal_view.h"

namespace reader {

std::unique_ptr<SaveFile> make_save_file() { return std::make_unique<PosixSaveFile>(terminal::locale_charset()); }

namespace {

// How long a device may take no bytes before the save is given up (a terminal whose output
// is stopped, a line nobody reads).
constexpr std::chrono::seconds kDeviceStall{3};

mode_t creation_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel's rule for protected symbolic links, kept whether or not the system turns it on: in
// a sticky world-writable directory (the temporary directory) anyone can plant a link, and
// following another's link there would write whatever file it names with the reader's rights.
bool may_follow(const std::string& link, const struct stat& st) {
    if (st.st_uid == ::geteuid()) return true;
    struct stat dir;
    if (::stat(directory_of(link).c_str(), &dir) != 0) return false;
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || dir.st_uid == st.st_uid;
}

// The path a chain of symbolic links ends at (the name itself when it is no link, and the
// place a dangling link points to). False for a loop, an unreadable link, or a link the
// protected rule does not let the user follow.
bool follow_links(const std::string& name, std::string& path) {
    path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        if (!may_follow(path, st)) return false;
        std::string to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n <= 0 || size_t(n) >= to.size()) return false;
        to.resize(size_t(n));
        const size_t slash = path.rfind('/');
        path = (to[0] == '/' || slash == std::string::npos) ? to : path.substr(0, slash + 1) + to;
    }
    return false;
}

// The new file's name: the target's and six random characters, the target's last part cut
// short when the whole would be longer than a directory entry may be.
std::string temp_name_for(const std::string& target) {
    constexpr size_t kLongestEntry = 255, kSuffix = 7;  // ".XXXXXX"
    const size_t slash = target.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t keep = std::min(target.size() - base, kLongestEntry - kSuffix);
    return target.substr(0, base + keep) + ".XXXXXX";
}

// Gives the new file every extended attribute of the old one (an ACL is one); false when one
// cannot be read or set. Elsewhere than on Linux there is no portable way to list them.
bool copy_attributes(int from, int to) {
#ifdef __linux__
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::vector<char> names(size_t(size) + 1);
    size = ::flistxattr(from, names.data(), names.size());
    if (size < 0) return false;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size; name += strlen(name) + 1) {
        ssize_t n = ::fgetxattr(from, name, nullptr, 0);
        if (n < 0) return false;
        value.resize(size_t(n) + 1);
        n = ::fgetxattr(from, name, value.data(), value.size());
        if (n < 0 || ::fsetxattr(to, name, value.data(), size_t(n), 0) != 0) return false;
    }
#else
    (void)from;
    (void)to;
#endif
    return true;
}

// The CP437 name in the charset of the platform's names: ASCII as it is, the rest as the
// charset spells it. False when it has no byte for a character.
bool spelt_in(const screen::Charset& cs, const std::string& cp437, std::string& out) {
    out.clear();
    for (char ch : cp437) {
        const uint8_t b = uint8_t(ch);
        if (b < 0x80 || cs.kind == screen::Charset::Kind::Cp437) {
            out += ch;
        } else if (cs.kind == screen::Charset::Kind::Utf8) {
            screen::append_utf8(out, b);
        } else if (cs.bytes[b] >= 0xA0) {
            out += char(cs.bytes[b]);
        } else {
            return false;  // only an ASCII likeness: another name
        }
    }
    return true;
}

void set_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Whether the reason no new file could be made beside the target is one only the same file
// overcomes (no right to add a file to the directory, or to give the owner, mode or
// attributes). Anything else is a lack of room (no space, no inodes, no descriptor, a quota),
// which a rewrite in place would meet as well, after the old contents had gone.
bool needs_the_same_file(int err) {
    return err == EACCES || err == EPERM || err == EROFS || err == ENOTSUP || err == EOPNOTSUPP;
}

// Waits until the device takes bytes again, at most until the deadline; false when it has not.
bool wait_writable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, int(left.count()) + 1);
        if (n > 0) return true;  // writable, or an error the next write reports
        if (n < 0 && !(errno == EINTR && !terminal::ending_signal())) return false;
    }
}

}  // namespace

PosixSaveFile::~PosixSaveFile() { discard(); }

bool PosixSaveFile::open(const std::string& name) {
    discard();
    name_ = name;
    failed_ = in_place_ = regular_ = device_ = emptied_ = changed_ = false;
    std::string path;
    if (!spelt_in(names_, name, path) || !follow_links(path, target_)) return false;
    // Open first, then look at what was opened: nothing can be swapped in between, and a FIFO
    // without a reader fails at once instead of waiting for one.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT && open_beside(target_, nullptr, -1) == 0;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
        ::close(fd);
        return false;
    }
    if (S_ISCHR(st.st_mode)) {  // stays non-blocking: a device that takes nothing is given up on
        write_in_place(fd, false, 0);
        device_ = true;
        return true;
    }
    set_blocking(fd);
    if (st.st_nlink == 1) {
        const int err = open_beside(target_, &st, fd);
        if (!needs_the_same_file(err)) {
            ::close(fd);
            failed_ = err != 0;  // no room for a new file: nothing is written, the old one stays whole
            return true;
        }
    }
    write_in_place(fd, true, st.st_size);
    return true;
}

// A new file beside the target, as the old one was (owner, group, mode, attributes) or, for a
// new name, 0666 less the umask: 0, or the error that kept it from being made.
int PosixSaveFile::open_beside(const std::string& target, const struct stat* old, int old_fd) {
    temp_ = temp_name_for(target);
    int fd = ::mkstemp(temp_.data());
    if (fd < 0) {
        const int err = errno;
        temp_.clear();
        return err;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    bool ok = true;
    if (old) {
        struct stat now;
        ok = ::fstat(fd, &now) == 0;
        if (ok && (now.st_uid != old->st_uid || now.st_gid != old->st_gid))
            ok = ::fchown(fd, old->st_uid, old->st_gid) == 0;
        ok = ok && ::fchmod(fd, old->st_mode & 07777) == 0 && copy_attributes(old_fd, fd);
    } else {
        ok = ::fchmod(fd, creation_mode()) == 0;
    }
    if (!ok) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        return err;
    }
    fd_ = fd;
    return 0;
}

void PosixSaveFile::write_in_place(int fd, bool regular, off_t old_size) {
    fd_ = fd;
    in_place_ = true;
    regular_ = regular;
    old_size_ = old_size;
}

void PosixSaveFile::write(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= 8192) flush();
}

void PosixSaveFile::flush() {
    if (!failed_ && regular_ && !emptied_) {  // in place: emptied just before the first byte
        failed_ = ::ftruncate(fd_, 0) != 0;
        emptied_ = !failed_;
        changed_ = emptied_ && old_size_ > 0;
    }
    auto deadline = std::chrono::steady_clock::now() + kDeviceStall;
    size_t done = 0;
    while (!failed_ && done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n > 0) {
            done += size_t(n);
            changed_ = changed_ || in_place_;
            deadline = std::chrono::steady_clock::now() + kDeviceStall;
            continue;
        }
        const bool interrupted = n < 0 && errno == EINTR && !terminal::ending_signal();  // a resize: again
        const bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && device_;
        // EFBIG past the file-size limit (SIGXFSZ is ignored), ENOSPC, a device stalled too long ...
        if (!interrupted && !(full && wait_writable(fd_, deadline))) failed_ = true;
    }
    buffer_.clear();
}

SaveResult PosixSaveFile::close() {
    if (fd_ < 0) return SaveResult::NothingSaved;
    flush();
    if (!failed_ && (regular_ || !temp_.empty()) && ::fsync(fd_) != 0 && errno != EINVAL) failed_ = true;
    if (::close(fd_) != 0 && errno != EINTR) failed_ = true;
    fd_ = -1;
    if (!temp_.empty()) {
        if (!failed_ && ::rename(temp_.c_str(), target_.c_str()) != 0) failed_ = true;
        if (failed_) ::unlink(temp_.c_str());
        temp_.clear();
        return failed_ ? SaveResult::NothingSaved : SaveResult::Saved;
    }
    if (!failed_) return SaveResult::Saved;
    return changed_ ? SaveResult::Incomplete : SaveResult::NothingSaved;
}

void PosixSaveFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    buffer_.clear();
}

}  // namespace reader
