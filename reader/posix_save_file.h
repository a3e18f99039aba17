// Saving to a file on a POSIX system, the way careful editors write a file.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include "screen/cp437.h"
#include "reader/save.h"

namespace reader {

// The name is followed through symbolic links to the file they lead to (a link stays a link),
// but only through links the kernel's protected rule would follow: the user's own, or ones in a
// directory that is not both sticky and world-writable, or owned by the link's owner.
// A regular file, new or old, is written as a new file beside it, in its directory, and renamed
// into place once every byte is out, so a failure leaves the old contents whole and no file
// behind. An existing file that must stay the same file is rewritten in place instead: it has
// other hard links, its owner, group or extended attributes (ACLs among them) cannot be given
// to a new file, or its directory takes no new file. When the new file cannot be made for any
// other reason (no space, no inodes, no descriptor, a quota) nothing is written and the old
// file stays as it was. A character device (/dev/null, a terminal) is written in place, and
// given up on when it takes no bytes for a few seconds. Directories, FIFOs, sockets and block
// devices are refused without waiting for anything. The name, typed in CP437, is spelt in the
// charset of the platform's names (the locale's); a name that charset cannot spell cannot be
// opened.
class PosixSaveFile : public SaveFile {
public:
    explicit PosixSaveFile(const screen::Charset& names = {}) : names_(names) {}
    PosixSaveFile(const PosixSaveFile&) = delete;
    PosixSaveFile& operator=(const PosixSaveFile&) = delete;
    ~PosixSaveFile() override;

    bool open(const std::string& name) override;
    void write(std::string_view bytes) override;
    SaveResult close() override;

private:
    int open_beside(const std::string& target, const struct stat* old, int old_fd);
    void write_in_place(int fd, bool regular, off_t old_size);
    void flush();
    void discard();

    int fd_ = -1;
    bool failed_ = false;
    bool in_place_ = false;   // writing the named file itself
    bool regular_ = false;    // in place, a regular file: emptied before the first byte
    bool device_ = false;     // in place, a character device: written without blocking
    bool emptied_ = false;
    bool changed_ = false;    // the named file itself differs from what it was
    off_t old_size_ = 0;
    screen::Charset names_;
    std::string target_, temp_, buffer_;
};

}  // namespace reader
