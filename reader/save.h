// Saving an article as plain text: the save dialog, the page writer and the refusal notice.
#pragma once
#include <string>
#include <string_view>

#include "reader/reader.h"

namespace reader {

// The one article file being written. A regular file is written beside its name and renamed
// into place only when every byte is out, so a failed save never leaves a file that looks
// complete; anything else (a device, a link) is written in place.
class SaveFile {
public:
    SaveFile() = default;
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;
    ~SaveFile();

    bool open(const std::string& name);  // creates or empties; false when it cannot
    void write(std::string_view bytes);  // the first failure is kept
    bool close();                        // false when any write or the close failed
    const std::string& name() const { return name_; }

private:
    void flush();
    void discard();
    int fd_ = -1;
    bool failed_ = false;
    std::string name_, temp_, buffer_;
};

// The header line as stored in the file (73 bytes, line feeds stored as CR LF).
std::string_view save_header();

// Appends one page with its control sequences removed, each line feed stored as CR CR LF.
void write_page(SaveFile& file, std::string_view page);

// The dialog: 0 with the file open and its header written; 1 on Escape or when the file cannot be
// opened (after telling the reader); kEnded when input ended.
int save_dialog(Context& cx, SaveFile& file);
// Tells the reader that the save could not be completed; false when input ended.
bool save_failed_notice(Context& cx, const std::string& name);
// The notice shown instead of the dialog in the two PageOne articles; false when input ended.
bool refusal_notice(Context& cx);

// The longest file name the dialog takes.
constexpr size_t kMaxNameBytes = 59;

}  // namespace reader
