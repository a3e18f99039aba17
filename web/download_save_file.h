// Saving in the browser: the article's bytes, exactly as the terminal reader writes them to a
// file, become a download under the typed name.
#pragma once
#include <string>

#include "reader/save.h"

namespace web {

class DownloadSaveFile : public reader::SaveFile {
public:
    bool open(const std::string& name) override;  // false for a name no browser can use
    void write(std::string_view bytes) override;
    reader::SaveResult close() override;          // hands the bytes to the page as a download

private:
    std::string download_name_, bytes_;
    bool open_ = false;
};

}  // namespace web
