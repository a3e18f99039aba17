// The one loop that waits: for a key, and for the terminal's answer before a drain.
#include "reader/reader.h"

namespace reader {

using keys::Event;
using keys::kEndOfInput;

namespace {

constexpr int kNoKey = -2;
constexpr std::string_view kQuestion = "\x1b[c";  // device attributes

int end_run(Context& cx, Ending why) {
    if (!cx.over) cx.ending = why;
    cx.over = true;
    return kEndOfInput;
}

// Flushes the display; true when the run is to end (the output may have been lost now).
bool ended(Context& cx) {
    cx.display.flush();
    if (const int err = cx.display.output_lost()) end_run(cx, Ending{0, err});
    return cx.over;
}

// A key while the too-small notice is up: dropped, but Q ends the run.
int gated(Context& cx, int code) {
    if (cx.skip_scan) {
        cx.skip_scan = false;
    } else if (code == 0) {
        cx.skip_scan = true;
    } else if (code == 'q' || code == 'Q') {
        return end_run(cx, {});
    }
    return kNoKey;
}

// One event taken up: a key's code, kEndOfInput, or kNoKey.
int take(Context& cx, const Event& e) {
    switch (e.kind) {
    case Event::Key:
        if (cx.display.too_small()) return gated(cx, e.code);
        cx.skip_scan = false;
        return e.code;
    case Event::Resized: cx.display.resized(e.cols, e.rows); return kNoKey;
    case Event::Resumed: cx.display.redraw(e.given_back); return kNoKey;
    case Event::Ended: return end_run(cx, Ending{e.signal, 0, e.idle});
    case Event::None:
    case Event::Answered: break;
    }
    return kNoKey;
}

// True when the terminal answered: what is waiting now was typed since.
bool ask_terminal(Context& cx) {
    if (!cx.keys.may_ask() || !cx.display.ask(kQuestion)) return false;  // nothing drawn: nothing to wait for
    cx.keys.asked();
    if (ended(cx)) return false;
    for (Event e; (e = cx.keys.wait_for_answer()).kind != Event::None;) {
        if (e.kind == Event::Answered) return true;
        if (take(cx, e) == kEndOfInput) return false;
    }
    return false;
}

}  // namespace

int read_key(Context& cx) {
    for (;;) {
        if (ended(cx)) return kEndOfInput;
        if (const int k = take(cx, cx.keys.next()); k != kNoKey) return k;
    }
}

void drain(Context& cx) {
    if (cx.over) return;
    if (ask_terminal(cx)) return;  // the question goes out in the same write as what was drawn
    while (!ended(cx) && cx.keys.key_waiting())
        if (take(cx, cx.keys.next()) == kEndOfInput) return;
}

}  // namespace reader
