// Start-up, PageOne and the closing sequence.
#include "reader/reader.h"

#include <cstring>

namespace reader {

using keys::kEndOfInput;

bool bare_mode(int argc, const char* const* argv) {
    return argc >= 2 && argv[1] && std::strcmp(argv[1], "/0") == 0;
}

namespace {

// A decision read: drain what was typed ahead, then wait for a fresh key.
int fresh_key(Context& cx) {
    drain(cx);
    return read_key(cx);
}

// Writes a screen and waits for one key without a drain; false when input ended.
bool show_and_wait(Context& cx, const issue::Screen& s) {
    cx.display.write_screen(s.bytes());
    return read_key(cx) != kEndOfInput;
}

char upper(int k) { return (k >= 'a' && k <= 'z') ? char(k - 'a' + 'A') : char(k); }

}  // namespace

bool closing_sequence(Context& cx) {
    if (!cx.bare) {
        if (!show_and_wait(cx, cx.issue.closing[0])) return false;
        if (!show_and_wait(cx, cx.issue.closing[1])) return false;
    }
    if (!show_and_wait(cx, cx.issue.closing[2])) return false;
    cx.display.write_screen(cx.issue.reset.bytes());
    return true;
}

Flow pageone_loop(Context& cx) {
    for (;;) {
        drain(cx);
        int k = read_key(cx);
        if (k == kEndOfInput) return Flow::End;
        if (k == 0) {
            if (extended_key(cx, 1) == kEndOfInput) return Flow::End;
            continue;  // the menu is not written again
        }
        char key = upper(k);
        if (key == 'I') return Flow::End;
        if (key == 'Q') {
            if (closing_sequence(cx)) cx.display.write_screen(cx.issue.reset.bytes());
            return Flow::End;
        }
        if (k >= 0x80) continue;
        const issue::Section* s = issue::find_section(cx.issue, key);
        if (!s) continue;
        Flow f = s->menu ? menu_loop(cx, *s->menu) : navigator(cx, *s->article, Origin::PageOne);
        if (f == Flow::End) return Flow::End;
        cx.display.write_screen(cx.issue.pageone.bytes());
    }
}

Ending run(Context& cx) {
    if (!cx.bare) {
        cx.display.write_screen(cx.issue.intro.bytes());
        if (fresh_key(cx) == kEndOfInput) return cx.ending;
        cx.display.write_screen(cx.issue.title.bytes());
        if (fresh_key(cx) == kEndOfInput) return cx.ending;
    }
    drain(cx);
    cx.display.write_screen(cx.issue.pageone.bytes());
    pageone_loop(cx);
    return cx.ending;
}

}  // namespace reader
