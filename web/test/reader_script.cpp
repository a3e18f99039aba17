// reader-script [--bare] [--dir DIR] KEY...
// Runs the reader from its start with each KEY typed once the reader waits for a key, and prints
// the screen model as it stands when the reader waits after the last KEY (or ends), as JSON:
// {"rows": [25 strings of 80 glyphs], "codes": [25 x 80 CP437 bytes], "attrs": [25 x 80
// attribute bytes], "cursor": [row, col]}. A KEY is a key name (F1, F2, Escape, Enter, Backspace, PageUp,
// PageDown, Home, End), text typed one character at a time, or =TEXT: the characters of TEXT
// arriving together, as one piece of input (a paste, or keys typed faster than a screen is drawn).
// With --dir the reader runs in
// DIR, where a save writes its file. The browser tests compare the web edition with this.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "screen/cp437.h"
#include "screen/display.h"
#include "keys/keys.h"
#include "reader/reader.h"

namespace {

const std::map<std::string, std::string>& named_keys() {
    static const std::map<std::string, std::string> keys = {
        {"F1", std::string("\0\x3b", 2)},      {"F2", std::string("\0\x3c", 2)},
        {"Home", std::string("\0\x47", 2)},    {"PageUp", std::string("\0\x49", 2)},
        {"End", std::string("\0\x4f", 2)},     {"PageDown", std::string("\0\x51", 2)},
        {"Escape", "\x1b"}, {"Enter", "\r"}, {"Backspace", "\b"},
    };
    return keys;
}

void print_json_string(const std::string& s) {
    std::putchar('"');
    for (char c : s) {
        if (c == '"' || c == '\\') std::putchar('\\');
        std::putchar(c);
    }
    std::putchar('"');
}

// One byte of each cell as a JSON array of rows.
template <class Byte>
void print_bytes(const screen::ScreenModel& m, Byte&& byte) {
    for (int r = 1; r <= screen::kRows; ++r) {
        std::printf(r > 1 ? ",\n  [" : "[");
        for (int c = 1; c <= screen::kCols; ++c) std::printf(c > 1 ? ",%d" : "%d", byte(m.at(r, c)));
        std::printf("]");
    }
}

void print_model(const screen::ScreenModel& m) {
    std::printf("{\"rows\": [");
    for (int r = 1; r <= screen::kRows; ++r) {
        std::string row;
        for (int c = 1; c <= screen::kCols; ++c) screen::append_utf8(row, m.at(r, c).ch);
        if (r > 1) std::printf(",\n  ");
        print_json_string(row);
    }
    std::printf("],\n \"codes\": [");
    print_bytes(m, [](const screen::Cell& c) { return c.ch; });
    std::printf("],\n \"attrs\": [");
    print_bytes(m, [](const screen::Cell& c) { return c.attr; });
    std::printf("],\n \"cursor\": [%d, %d]}\n", m.cursor.row, m.cursor.col);
}

// The script's keys, one group per blocking read; the screen is kept when the reader blocks once
// more after the last group.
class SnapshotKeys : public keys::KeySource {
public:
    explicit SnapshotKeys(const screen::Display& d) : display_(d) {}
    void typed(std::string codes) {
        script_.typed(std::move(codes));
        ++groups_;
    }
    keys::Event next() override {
        if (!script_.key_waiting() && blocking_reads_++ == groups_) screen = display_.model();
        return script_.next();
    }
    bool key_waiting() override { return script_.key_waiting(); }
    std::optional<screen::ScreenModel> screen;

private:
    const screen::Display& display_;
    keys::ScriptedKeys script_;
    int groups_ = 0, blocking_reads_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    bool bare = false;
    screen::StringSink sink;
    screen::Display display(sink, terminal::TermCaps{});
    SnapshotKeys keys(display);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bare") == 0) {
            bare = true;
        } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            if (chdir(argv[++i]) != 0) {
                std::perror(argv[i]);
                return 2;
            }
        } else if (argv[i][0] == '=' && argv[i][1]) {
            keys.typed(argv[i] + 1);
        } else if (auto k = named_keys().find(argv[i]); k != named_keys().end()) {
            keys.typed(k->second);
        } else {
            for (const char* p = argv[i]; *p; ++p) keys.typed(std::string(1, *p));
        }
    }
    reader::Context cx{display, keys, issue::the_issue(), bare};
    reader::run(cx);
    print_model(keys.screen ? *keys.screen : display.model());
    return 0;
}
