// What the terminal on the other side can do, read from the environment and the window size.
#pragma once
#include <array>
#include <cstdint>

#include "screen/cp437.h"

namespace terminal {
using screen::Charset;

// What the terminal on the other side can do.
struct TermCaps {
    bool tty = false;        // standard output is a terminal
    bool file = true;        // off a terminal: a regular file; false for a pipe, socket or device
    bool utf8 = false;       // glyphs go out as UTF-8
    // Not UTF-8: glyphs go out through `charset` (an 8-bit locale's charset, each CP437 glyph as
    // the byte that shows it there or as its ASCII likeness); else as raw CP437 for a PC font.
    bool eight_bit = false;
    std::array<uint8_t, 256> charset{};
    bool truecolor = false;  // the exact VGA palette as 24-bit colour
    bool can_move = true;    // false: a terminal that cannot move the cursor (TERM=dumb)
    int cols = 80, rows = 25;

    // The charset glyphs go out in, and characters typed on the terminal come in.
    Charset text_charset() const {
        Charset c;
        c.kind = utf8 ? Charset::Kind::Utf8 : eight_bit ? Charset::Kind::EightBit : Charset::Kind::Cp437;
        c.bytes = charset;
        return c;
    }

    // From the environment and the window size of fd (terminal/term_caps.cpp).
    static TermCaps detect(int fd);
    // The window size of terminal fd; false when it has none.
    static bool window_size(int fd, int& cols, int& rows);
};

// What TermCaps::detect reads from the environment; nullptr stands for unset or empty.
struct TermEnv {
    const char* lc_all = nullptr;
    const char* lc_ctype = nullptr;
    const char* lang = nullptr;
    const char* term = nullptr;
    const char* colorterm = nullptr;
    const char* sty = nullptr;   // set inside GNU screen
    const char* tmux = nullptr;  // set inside tmux
    bool tmux_rgb = false;       // tmux passes 24-bit colour on to the terminal it runs in
    const char* charset = nullptr;  // QUILLREST_CHARSET
};

// The charset and colour rules, for detect (terminal/term_caps.cpp; tty, size left as default):
// - glyphs: as QUILLREST_CHARSET names, when it names one iconv knows: UTF-8, raw CP437
//   (CP437, IBM437, 437), or any other charset by the 8-bit table; otherwise raw CP437 when
//   TERM names a terminal with a PC font (ansi, ansi-bbs, ansi.sys, pcansi, syncterm, avatar,
//   the BSD console cons25 and the like); otherwise UTF-8 unless the
//   locale that decides (LC_ALL, else LC_CTYPE, else LANG) names another charset explicitly
//   ("de_DE.ISO-8859-1"): CP437 names give raw CP437, any other charset the 8-bit table (C,
//   POSIX, no charset named, or unset: UTF-8);
// - 24-bit colour when COLORTERM says truecolor or 24bit, but never inside GNU screen (STY set,
//   or TERM screen* outside tmux), and inside tmux only when it passes it on;
// - TERM=dumb cannot move the cursor.
TermCaps caps_from_environment(const TermEnv& env);

// The charset QUILLREST_CHARSET names; false when it names none iconv knows (the rules above
// then apply as if it were unset).
bool named_charset(const char* name, Charset& out);

// The charset the locale names (LC_ALL, else LC_CTYPE, else LANG; by the rules above, without
// TERM), in which the platform spells file names; locale_charset() reads the environment.
Charset locale_charset(const TermEnv& env);
Charset locale_charset();

}  // namespace terminal
