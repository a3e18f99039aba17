// Saving to a file on a POSIX system.
#include "reader/posix_save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace reader {

std::unique_ptr<SaveFile> make_save_file() { return std::make_unique<PosixSaveFile>(); }

namespace {
mode_t creation_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
}  // namespace

PosixSaveFile::~PosixSaveFile() { discard(); }

bool PosixSaveFile::open(const std::string& name) {
    name_ = name;
    struct stat st;
    bool exists = ::lstat(name.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {  // a device, a pipe or a link: write in place
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }
    if (exists) {  // it must be writable as it stands, as it would be for emptying it
        int probe = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) return false;
        ::close(probe);
    }
    temp_ = name + ".XXXXXX";
    fd_ = ::mkstemp(temp_.data());
    if (fd_ < 0) {
        temp_.clear();
        return false;
    }
    ::fchmod(fd_, exists ? (st.st_mode & 07777) : creation_mode());
    return true;
}

void PosixSaveFile::write(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= 8192) flush();
}

void PosixSaveFile::flush() {
    size_t done = 0;
    while (!failed_ && done < buffer_.size()) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failed_ = true;
        else done += size_t(n);
    }
    buffer_.clear();
}

bool PosixSaveFile::close() {
    if (fd_ < 0) return false;
    flush();
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    if (!temp_.empty()) {
        if (!failed_ && ::rename(temp_.c_str(), name_.c_str()) != 0) failed_ = true;
        if (failed_) ::unlink(temp_.c_str());
        temp_.clear();
    }
    return !failed_;
}

void PosixSaveFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

}  // namespace reader
