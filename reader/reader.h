// The reader: start-up, PageOne, the section menus, the page navigator, help and saving.
// Every routine takes the Context, so that tests can script keys and capture what is written.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "console/display.h"
#include "console/keys.h"
#include "issue/records.h"

namespace reader {

// How an opened routine ended: it returned to its caller, or the program is to end (Q, I, end of
// input, a signal) and every caller unwinds without writing anything more.
enum class Flow { Return, End };

struct Context {
    console::Display& display;
    console::KeySource& keys;
    const issue::Issue& issue;
    bool bare = false;  // "/0": no intro, title or first closing screens; extended keys ignored
    // Obtains the help pop-up's saved-region buffer (nothrow new[] when unset; tests may refuse).
    uint8_t* (*allocate)(size_t bytes) = nullptr;
};

// True when the first argument is exactly "/0".
bool bare_mode(int argc, const char* const* argv);

// Start-up to program end: returns when the program is to end (status 0).
void run(Context& cx);

Flow pageone_loop(Context& cx);
Flow menu_loop(Context& cx, const issue::Menu& menu);

enum class Origin { Section, PageOne };
Flow navigator(Context& cx, const issue::Article& article, Origin origin);

// Page-prompt results beside the page index 0..count.
constexpr int kLeave = -1, kSave = -2, kEnded = -3;
int page_prompt(Context& cx, int16_t current, int16_t count);

// The extended-key filter, called after a key read returned 0. Reads the scan code and returns
// 0x20 in bare mode, 0x3B after the help pop-up, F2/Home/PgUp/End/PgDn's scan code, 0 for any
// other key, or console::kEndOfInput.
int extended_key(Context& cx, int panel);
// Shows help panel 1 or 2 until a key, then puts back what it covered. False if input ended.
bool help_popup(Context& cx, int panel);

// Closing screens 1 to 3 (1 and 2 not in bare mode), then the reset string. False if input
// ended while a closing screen waited.
bool closing_sequence(Context& cx);

constexpr std::string_view kPagePrompt =
    "\n   <D>Pgdown  <U>PgUp  <B>Begin  <L>Last Page   <ESC>Quit this article";

}  // namespace reader
