// Saving an article as plain text: the save dialog, the page writer and the refusal notice.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "reader/reader.h"

namespace reader {

// How a save ended: every byte is in the file; it failed and the named file is as it was
// (or was never there); it failed after the named file itself had been changed.
enum class SaveResult { Saved, NothingSaved, Incomplete };

// Where a saved article goes: one file at a time, opened by the save dialog, written page by
// page and closed by the page navigator. Each platform supplies its own (make_save_file).
class SaveFile {
public:
    virtual ~SaveFile() = default;
    // Opens the named file for saving, without blocking; false (nothing changed) when it
    // cannot be written or is no place for text (a directory, a pipe, a socket). True too when
    // the file is there but the save cannot be made for lack of room: then nothing is written
    // and close answers NothingSaved.
    virtual bool open(const std::string& name) = 0;
    virtual void write(std::string_view bytes) = 0;  // the first failure is kept
    virtual SaveResult close() = 0;
    const std::string& name() const { return name_; }

protected:
    std::string name_;
};

// The platform's save file.
std::unique_ptr<SaveFile> make_save_file();

// The header line as stored in the file (73 bytes, line feeds stored as CR LF).
std::string_view save_header();

// Appends one page with its control sequences removed, each line feed stored as CR CR LF.
void write_page(SaveFile& file, std::string_view page);

// The dialog: 0 with the file open and its header written; 1 on Escape or when the file cannot be
// opened (after telling the reader); kEnded when input ended.
int save_dialog(Context& cx, SaveFile& file);
// Tells the reader that the save could not be completed, and whether the file was left as it
// was or may be incomplete; false when input ended.
bool save_failed_notice(Context& cx, const std::string& name, SaveResult result);
// The notice shown instead of the dialog in the two PageOne articles; false when input ended.
bool refusal_notice(Context& cx);

// The longest file name the dialog takes.
constexpr size_t kMaxNameBytes = 59;

}  // namespace reader
