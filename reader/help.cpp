// The extended-key filter and the help pop-ups.
#include <memory>
#include <new>

#include "reader/reader.h"

namespace reader {

namespace {
constexpr int kLeft = 17, kTop = 4, kRight = 65, kBottom = 21;
// Both corners are inside: 49 columns by 18 rows, two bytes a cell.
constexpr size_t kRegionBytes = 2 * (kRight - kLeft + 1) * (kBottom - kTop + 1);  // 1,764
}  // namespace

bool help_popup(Context& cx, int panel) {
    screen::Display& d = cx.display;
    d.set_text_color(0);       // black
    d.set_text_background(3);  // on cyan
    // A null buffer is allowed: the help still shows, but the text under it is not put back.
    std::unique_ptr<uint8_t[]> saved(cx.allocate ? cx.allocate(kRegionBytes) : new (std::nothrow) uint8_t[kRegionBytes]);
    if (saved) d.save_rect(kLeft, kTop, kRight, kBottom, saved.get());
    d.set_window(kLeft, kTop, kRight, kBottom);
    d.write_string(cx.issue.help[panel == 1 ? 0 : 1]);
    bool ok = read_key(cx) != keys::kEndOfInput;  // no drain
    if (saved) {
        d.restore_rect(kLeft, kTop, kRight, kBottom, saved.get());
        saved.reset();
    }
    d.set_window(1, 1, screen::kCols, screen::kRows);
    return ok;
}

int extended_key(Context& cx, int panel) {
    int scan = read_key(cx);  // no drain: the second byte of the same key
    if (scan == keys::kEndOfInput) return scan;
    // The scan byte is read before this test, so it is not left to pass as a typed letter: PgUp's
    // 0x49 is 'I', which ends menu_loop.
    if (cx.bare) return 0x20;
    switch (scan) {
    case keys::scan::F1:
        // Input may end while the help is up; that must reach the caller instead of F1.
        return help_popup(cx, panel) ? keys::scan::F1 : keys::kEndOfInput;
    case keys::scan::F2: case keys::scan::PgUp: case keys::scan::PgDn:
    case keys::scan::Home: case keys::scan::End:
        return scan;
    default:
        return 0;
    }
}

}  // namespace reader
