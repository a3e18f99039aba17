/*
 * Gathers a save's bytes in memory and hands them to the page as one download at close, so a save
 * never closed produces nothing.
 */
#include "web/download_save_file.h"

#include <emscripten.h>

#include "web/web_text.h"

namespace reader {
std::unique_ptr<SaveFile> make_save_file() { return std::make_unique<web::DownloadSaveFile>(); }
}  // namespace reader

namespace web {
namespace {

// slice copies the bytes out of the heap, so the page's data survives close clearing bytes_.
EM_JS(void, page_download, (const char* name, const char* data, int n), {
    Module.quill.download(UTF8ToString(name), HEAPU8.slice(data, data + n));
});

}  // namespace

bool DownloadSaveFile::open(const std::string& name) {
    name_ = name;
    download_name_ = web::download_name(name);
    bytes_.clear();
    open_ = !download_name_.empty();
    return open_;
}

void DownloadSaveFile::write(std::string_view bytes) {
    if (open_) bytes_.append(bytes);
}

reader::SaveResult DownloadSaveFile::close() {
    // Also reached after a refused name or on a second close.
    if (!open_) return reader::SaveResult::NothingSaved;
    open_ = false;
    page_download(download_name_.c_str(), bytes_.data(), int(bytes_.size()));
    bytes_.clear();
    return reader::SaveResult::Saved;
}

}  // namespace web
