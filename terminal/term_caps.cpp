// Reading the terminal's capabilities from the environment and the window size: the POSIX side
// of the terminal translation (an edition without these calls passes its own TermCaps).
#include <iconv.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screen/cp437.h"
#include "terminal/term_caps.h"

namespace terminal {
using screen::append_utf8;
using screen::ascii_likeness;

namespace {

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// "utf-8", "UTF8", "utf_8" -> "utf8".
std::string plain(std::string_view name) {
    std::string out;
    for (char c : name)
        if (c != '-' && c != '_') out += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// The charset a locale name gives explicitly: "de_DE.ISO-8859-1@euro" -> "ISO-8859-1".
std::string codeset_of(const char* locale) {
    const char* dot = std::strchr(locale, '.');
    if (!dot) return "";
    std::string cs(dot + 1);
    return cs.substr(0, cs.find('@'));
}

bool starts_with(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Terminals whose font is the PC's: the BBS terminal types and the PC consoles.
bool pc_font_terminal(const char* term) {
    for (const char* p : {"ansi", "nansi", "pcansi", "syncterm", "avatar", "ibmpc", "pc3", "origpc3",
                          "cons25", "cons30", "cons43", "cons50", "cons60"})
        if (starts_with(term, p)) return true;
    return false;
}

bool pc_codeset(const std::string& cs) {
    const std::string p = plain(cs);
    return p == "cp437" || p == "ibm437" || p == "437" || p == "cspc8codepage437";
}

// Each glyph as the one byte that shows it in the charset, when it has one that is no control
// (never 0x80-0x9F), else as its ASCII likeness.
std::array<uint8_t, 256> eight_bit_table(const std::string& codeset) {
    std::array<uint8_t, 256> t{};
    iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
    for (int b = 0; b < 256; ++b) {
        t[b] = uint8_t(ascii_likeness(uint8_t(b)));
        if (cd == iconv_t(-1) || (b >= 0x20 && b < 0x7F)) continue;
        std::string in;
        append_utf8(in, uint8_t(b));
        char out[8];
        char* ip = in.data();
        char* op = out;
        size_t il = in.size(), ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || op - out != 1) continue;
        const uint8_t c = uint8_t(out[0]);
        if (c >= 0xA0 || (c >= 0x20 && c < 0x7F)) t[b] = c;
    }
    if (cd != iconv_t(-1)) iconv_close(cd);
    return t;
}

// Asks the tmux server whether the client it shows us on has the RGB feature.
bool tmux_passes_rgb() {
    FILE* p = popen("tmux display-message -p '#{client_termfeatures}' 2>/dev/null", "r");
    if (!p) return false;
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    return got && std::strstr(line, "RGB") != nullptr;
}

// A charset by name ("" and UTF-8 spelt any way: UTF-8).
Charset charset_named(const std::string& cs) {
    Charset c;
    if (pc_codeset(cs)) {
        c.kind = Charset::Kind::Cp437;
    } else if (!cs.empty() && plain(cs) != "utf8") {
        c.kind = Charset::Kind::EightBit;
        c.bytes = eight_bit_table(cs);
    }
    return c;
}

bool iconv_knows(const char* name) {
    iconv_t cd = iconv_open(name, "UTF-8");
    if (cd == iconv_t(-1)) return false;
    iconv_close(cd);
    return true;
}

}  // namespace

Charset locale_charset(const TermEnv& e) {
    const char* locale = e.lc_all ? e.lc_all : e.lc_ctype ? e.lc_ctype : e.lang;
    return charset_named(locale ? codeset_of(locale) : "");
}

bool named_charset(const char* name, Charset& out) {
    if (!name || !*name) return false;
    const std::string p = plain(name);
    if (p != "utf8" && !pc_codeset(name) && !iconv_knows(name)) return false;
    out = charset_named(name);
    return true;
}

TermCaps caps_from_environment(const TermEnv& e) {
    TermCaps c;
    const char* term = e.term ? e.term : "";
    c.can_move = std::strcmp(term, "dumb") != 0;
    Charset cs;
    if (!named_charset(e.charset, cs))
        cs = pc_font_terminal(term) ? Charset{Charset::Kind::Cp437, {}} : locale_charset(e);
    c.utf8 = cs.kind == Charset::Kind::Utf8;
    c.eight_bit = cs.kind == Charset::Kind::EightBit;
    c.charset = cs.bytes;
    const bool asks = e.colorterm && (strcasecmp(e.colorterm, "truecolor") == 0 ||
                                      strcasecmp(e.colorterm, "24bit") == 0);
    const bool gnu_screen = e.sty || (!e.tmux && starts_with(term, "screen"));
    c.truecolor = asks && !gnu_screen && (!e.tmux || e.tmux_rgb);
    return c;
}

namespace {

// Said before the terminal is touched, so that it stays on the shell's screen.
void warn_unknown_charset(const char* name) {
    std::fprintf(stderr, "quillrest: QUILLREST_CHARSET=%s names no charset known here; going by TERM and the locale\n",
                 name);
}

// The locale's part of the environment.
TermEnv locale_env() {
    TermEnv e;
    e.lc_all = env("LC_ALL");
    e.lc_ctype = env("LC_CTYPE");
    e.lang = env("LANG");
    return e;
}

}  // namespace

Charset locale_charset() { return locale_charset(locale_env()); }

TermCaps TermCaps::detect(int fd) {
    TermEnv e = locale_env();
    e.term = env("TERM");
    e.colorterm = env("COLORTERM");
    e.sty = env("STY");
    e.tmux = env("TMUX");
    e.charset = env("QUILLREST_CHARSET");
    const bool tty = isatty(fd) == 1;
    Charset unused;
    if (tty && e.charset && !named_charset(e.charset, unused)) warn_unknown_charset(e.charset);
    if (tty && e.tmux && e.colorterm && !e.sty) e.tmux_rgb = tmux_passes_rgb();
    TermCaps c = caps_from_environment(e);
    c.tty = tty;
    struct stat st{};
    c.file = !tty && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (tty) window_size(fd, c.cols, c.rows);
    return c;
}

bool TermCaps::window_size(int fd, int& cols, int& rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

}  // namespace terminal
