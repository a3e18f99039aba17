// Saving to a file on a POSIX system.
#pragma once
#include "reader/save.h"

namespace reader {

// A regular file is written beside its name and renamed into place only when every byte is
// out, so a failed save never leaves a file that looks complete; anything else (a device, a
// link) is written in place.
class PosixSaveFile : public SaveFile {
public:
    PosixSaveFile() = default;
    PosixSaveFile(const PosixSaveFile&) = delete;
    PosixSaveFile& operator=(const PosixSaveFile&) = delete;
    ~PosixSaveFile() override;

    bool open(const std::string& name) override;
    void write(std::string_view bytes) override;
    bool close() override;

private:
    void flush();
    void discard();
    int fd_ = -1;
    bool failed_ = false;
    std::string temp_, buffer_;
};

}  // namespace reader
