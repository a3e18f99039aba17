// Saving to a file on a POSIX system.
#include "reader/posix_save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "terminal/ending.h"
#include "screen/terminal_view.h"

namespace reader {

std::unique_ptr<SaveFile> make_save_file() { return std::make_unique<PosixSaveFile>(console::locale_charset()); }

namespace {

mode_t creation_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The path a chain of symbolic links ends at (the name itself when it is no link, and the
// place a dangling link points to). False for a loop or an unreadable link.
bool follow_links(const std::string& name, std::string& path) {
    path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n <= 0 || size_t(n) >= to.size()) return false;
        to.resize(size_t(n));
        const size_t slash = path.rfind('/');
        path = (to[0] == '/' || slash == std::string::npos) ? to : path.substr(0, slash + 1) + to;
    }
    return false;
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
bool spelt_in(const console::Charset& cs, const std::string& cp437, std::string& out) {
    out.clear();
    for (char ch : cp437) {
        const uint8_t b = uint8_t(ch);
        if (b < 0x80 || cs.kind == console::Charset::Kind::Cp437) {
            out += ch;
        } else if (cs.kind == console::Charset::Kind::Utf8) {
            console::append_utf8(out, b);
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

}  // namespace

PosixSaveFile::~PosixSaveFile() { discard(); }

bool PosixSaveFile::open(const std::string& name) {
    discard();
    name_ = name;
    failed_ = in_place_ = regular_ = emptied_ = changed_ = false;
    std::string path;
    if (!spelt_in(names_, name, path) || !follow_links(path, target_)) return false;
    // Open first, then look at what was opened: nothing can be swapped in between, and a FIFO
    // without a reader fails at once instead of waiting for one.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT && open_beside(target_, nullptr, -1);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
        ::close(fd);
        return false;
    }
    set_blocking(fd);
    if (S_ISCHR(st.st_mode) || st.st_nlink > 1 || !open_beside(target_, &st, fd)) {
        write_in_place(fd, S_ISREG(st.st_mode), st.st_size);
        return true;
    }
    ::close(fd);
    return true;
}

// A new file beside the target, as the old one was (owner, group, mode, attributes) or, for a
// new name, 0666 less the umask. False when that cannot be made.
bool PosixSaveFile::open_beside(const std::string& target, const struct stat* old, int old_fd) {
    temp_ = target + ".XXXXXX";
    int fd = ::mkstemp(temp_.data());
    if (fd < 0) {
        temp_.clear();
        return false;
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
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    fd_ = fd;
    return true;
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
    size_t done = 0;
    while (!failed_ && done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n > 0) {
            done += size_t(n);
            changed_ = changed_ || in_place_;
        } else if (!(n < 0 && errno == EINTR && !console::ending_signal())) {
            failed_ = true;  // EFBIG past the file-size limit (SIGXFSZ is ignored), ENOSPC ...
        }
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
