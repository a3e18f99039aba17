// The save dialog, the page writer and the refusal notice.
#include "reader/save.h"

namespace reader {

using keys::kEndOfInput;

std::string_view save_header() {
    return "Quillrest Magazine Vol.V No. 1 - an article saved for offline reading\r\n\r\n";
}

// ---- the page writer -----------------------------------------------------------------------

void write_page(SaveFile& file, std::string_view page) {
    std::string out;
    out.reserve(page.size() + page.size() / 16);
    int column = 0;  // bytes since the last carriage return this writer wrote
    for (size_t i = 0; i < page.size(); ++i) {
        unsigned char b = page[i];
        if (b == 0x1B) {  // skip the sequence up to and including its first letter
            while (++i < page.size() && !((page[i] >= 'A' && page[i] <= 'Z') || (page[i] >= 'a' && page[i] <= 'z'))) {
            }
            continue;
        }
        if (column >= 80 || b == '\n') {
            out += '\r';
            column = 0;
        }
        if (b == '\n') out += '\r';  // a text-mode line feed: CR LF
        out += char(b);
        ++column;
    }
    file.write(out);
}

// ---- the dialogs ---------------------------------------------------------------------------

namespace {

// The red frame and the light grey window inside it, cleared, with black text.
void dialog_frame(screen::Display& d) {
    d.set_window(12, 5, 55, 15);
    d.set_text_background(4);
    d.clear_window();
    d.set_window(13, 6, 54, 14);
    d.set_text_color(0);
    d.set_text_background(7);
    d.clear_window();
}

}  // namespace

int save_dialog(Context& cx, SaveFile& file) {
    screen::Display& d = cx.display;
    dialog_frame(d);
    d.write_string("\n\r\n\r       Save this article as :");
    d.write_string("\n\r       ( ESC to abort )");
    d.write_string("\n\r\n\r       ");
    std::string name;
    for (;;) {
        int k = read_key(cx);  // no drain
        if (k == kEndOfInput) return kEnded;
        if (k == 0x1B) {
            d.write_char(uint8_t(k));
            return 1;
        }
        if (k == 0) continue;  // an extended key's first byte: no cell, no character; its scan code follows
        bool control = k == 0x08 || k == 0x0D;
        // What the field shows is the name: a bell or a line feed, which no cell would show, and
        // a key past the last byte only ring the bell.
        if (!control && (name.size() >= kMaxNameBytes || k == 0x07 || k == 0x0A)) {
            d.write_char(0x07);
            continue;
        }
        d.write_char(uint8_t(k));  // the echo, by the window's rules
        if (k == 0x08) {
            if (!name.empty()) {
                name.pop_back();
                d.write_string(" \b");
            }
        } else if (k == 0x0D) {
            if (!name.empty()) {
                d.write_string("\r");
                break;
            }
        } else {
            name += char(k);
        }
    }
    if (!file.open(name)) {
        d.write_formatted("\n\r  Sorry, Quillrest Magazine\n\r  cannot open %s", name);
        return read_key(cx) == kEndOfInput ? kEnded : 1;
    }
    d.set_text_color(0x84);  // blinking red
    d.write_string("\n\r\n\r    >>>>>Saving this article<<<<<");
    d.flush();  // shown while the file is written, however long a slow device takes
    d.set_window(1, 1, screen::kCols, screen::kRows);
    file.write(save_header());
    return 0;
}

bool save_failed_notice(Context& cx, const std::string& name, SaveResult result) {
    screen::Display& d = cx.display;
    d.set_window(13, 6, 54, 14);
    d.set_text_color(0);
    d.set_text_background(7);
    d.clear_window();
    d.write_formatted("\n\r\n\r  Sorry, Quillrest Magazine could not\n\r  finish saving %s", name);
    if (result == SaveResult::Incomplete)
        d.write_string("\n\r\n\r  The file may be incomplete.\n\r  Hit any key. . .");
    else
        d.write_string("\n\r\n\r  Nothing was saved.  Hit any key. . .");
    return read_key(cx) != kEndOfInput;
}

bool refusal_notice(Context& cx) {
    screen::Display& d = cx.display;
    dialog_frame(d);
    d.write_string("\n\r\n\r   Sorry.\n\r   Announcement and\n\r   ZureDurez Information cannot\n\r   be saved to a file.\n\r\n\r   Hit any key to continue. . .");
    return read_key(cx) != kEndOfInput;
}

}  // namespace reader
