// The reader: start-up, PageOne, the section menus, the page navigator, help and saving.
// Every routine takes the Context, so that tests can script keys and capture what is written.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/display.h"
#include "keys/keys.h"
#include "issue/records.h"

namespace reader {

// How an opened routine ended: it returned to its caller, or the program is to end (Q, I, end of
// input, a signal) and every caller unwinds without writing anything more.
enum class Flow { Return, End };

// What ended the run: an ending signal, the output lost for good (its errno), the idle limit, or
// none of them (Q, I, the end of input).
struct Ending {
    int signal = 0;
    int output_error = 0;
    bool idle = false;
};

struct Context {
    screen::Display& display;
    keys::KeySource& keys;
    const issue::Issue& issue;
    bool bare = false;  // "/0": no intro, title or first closing screens; extended keys ignored
    // Obtains the help pop-up's saved-region buffer (nothrow new[] when unset; tests may refuse).
    uint8_t* (*allocate)(size_t bytes) = nullptr;
    // The key wait's own (reader/key_wait.cpp).
    bool over = false;       // the run is to end, as `ending` says
    Ending ending = {};
    bool skip_scan = false;  // the scan code of an extended key dropped under the notice comes next
};

// True when the first argument is exactly "/0".
bool bare_mode(int argc, const char* const* argv);

// Start-up to program end: returns what ended it.
Ending run(Context& cx);

// The one key wait: flushes the display, then takes events until a key comes. A resize or a
// resume is drawn; while the too-small notice is up every key is dropped (an extended key with
// its scan code) but Q, which ends the run. The key's code, or kEndOfInput once the run is to end
// (and from then on).
int read_key(Context& cx);
// Discards every key typed ahead; on a terminal whose answers come in with the keys, first asks
// it (the question behind what was drawn, in one write) and drops the keys typed until it has
// shown it all.
void drain(Context& cx);

Flow pageone_loop(Context& cx);
Flow menu_loop(Context& cx, const issue::Menu& menu);

enum class Origin { Section, PageOne };
Flow navigator(Context& cx, const issue::Article& article, Origin origin);

// Page-prompt results beside the page index 0..count.
constexpr int kLeave = -1, kSave = -2, kEnded = -3;
int page_prompt(Context& cx, int16_t current, int16_t count);

// The extended-key filter, called after a key read returned 0. Reads the scan code and returns
// 0x20 in bare mode, 0x3B after the help pop-up, F2/Home/PgUp/End/PgDn's scan code, 0 for any
// other key, or keys::kEndOfInput.
int extended_key(Context& cx, int panel);
// Shows help panel 1 or 2 until a key, then puts back what it covered. False if input ended.
bool help_popup(Context& cx, int panel);

// Closing screens 1 to 3 (1 and 2 not in bare mode), then the reset string. False if input
// ended while a closing screen waited.
bool closing_sequence(Context& cx);

// What a section's article writes before its first page.
constexpr std::string_view kClear = "\x1b[2J";

constexpr std::string_view kPagePrompt =
    "\n   <D>Pgdown  <U>PgUp  <B>Begin  <L>Last Page   <ESC>Quit this article";

}  // namespace reader
