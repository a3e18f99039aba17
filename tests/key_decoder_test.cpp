// The key decoder: what each terminal family sends for the keys with a PC scan code, the
// terminfo entries of common terminals, escape timing, sequences that must vanish whole, and
// the bytes that pass through unchanged.
#include "keys/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using keys::KeyDecoder;
namespace scan = keys::scan;

std::string ext(uint8_t sc) { return std::string{'\0', static_cast<char>(sc)}; }

// Every code ready at now_ms.
std::string take(KeyDecoder& d, int64_t now_ms) {
    std::string out;
    uint8_t c = 0;
    while (d.next(c, now_ms)) out.push_back(static_cast<char>(c));
    return out;
}

// The whole input in one feed.
std::string decode_whole(std::string_view in) {
    KeyDecoder d;
    d.feed(in, 0);
    std::string out = take(d, 0);
    EXPECT_FALSE(d.pending()) << "bytes left after a complete input";
    return out;
}

// One byte per feed, 1 ms apart (well within the Escape delay), codes taken after each.
std::string decode_bytewise(std::string_view in) {
    KeyDecoder d;
    std::string out;
    int64_t t = 0;
    for (char b : in) {
        d.feed(std::string_view(&b, 1), t);
        out += take(d, t);
        ++t;
    }
    EXPECT_FALSE(d.pending()) << "bytes left after a complete input";
    return out;
}

std::string shown(std::string_view s) {
    std::string out;
    char buf[8];
    for (unsigned char c : s) {
        if (c >= 0x21 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

struct Case {
    std::string in;
    std::string out;
};

// Each sequence decodes the same whole, byte by byte, and next to ordinary keys.
void check_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE("input " + shown(c.in));
        EXPECT_EQ(shown(decode_whole(c.in)), shown(c.out));
        EXPECT_EQ(shown(decode_bytewise(c.in)), shown(c.out));
        EXPECT_EQ(shown(decode_whole("q" + c.in + "x")), shown("q" + c.out + "x"));
        EXPECT_EQ(shown(decode_bytewise(c.in + c.in)), shown(c.out + c.out));
    }
}

TEST(KeyDecoderFamilies, Xterm) {
    check_table({
        {"\eOP", ext(scan::F1)},           {"\eOQ", ext(scan::F2)},
        {"\eOR", ext(scan::F3)},           {"\eOS", ext(scan::F4)},
        {"\e[15~", ext(scan::F5)},         {"\e[17~", ext(scan::F6)},
        {"\e[18~", ext(scan::F7)},         {"\e[19~", ext(scan::F8)},
        {"\e[20~", ext(scan::F9)},         {"\e[21~", ext(scan::F10)},
        {"\e[23~", ext(scan::F11)},        {"\e[24~", ext(scan::F12)},
        {"\e[H", ext(scan::Home)},         {"\e[F", ext(scan::End)},
        {"\eOH", ext(scan::Home)},         {"\eOF", ext(scan::End)},
        {"\e[5~", ext(scan::PgUp)},        {"\e[6~", ext(scan::PgDn)},
        {"\e[2~", ext(scan::Insert)},      {"\e[3~", ext(scan::Delete)},
        {"\e[A", ext(scan::Up)},           {"\e[B", ext(scan::Down)},
        {"\e[C", ext(scan::Right)},        {"\e[D", ext(scan::Left)},
        {"\eOA", ext(scan::Up)},           {"\eOD", ext(scan::Left)},
        {"\e[1;2P", ext(scan::F1)},        {"\e[1;5Q", ext(scan::F2)},
        {"\e[1;5H", ext(scan::Home)},      {"\e[1;2F", ext(scan::End)},
        {"\e[5;2~", ext(scan::PgUp)},      {"\e[6;5~", ext(scan::PgDn)},
        {"\e[1;3A", ext(scan::Up)},        {"\e[15;2~", ext(scan::F5)},
        {"\e[24;8~", ext(scan::F12)},      {"\e[3;5~", ext(scan::Delete)},
    });
}

TEST(KeyDecoderFamilies, Vte) {
    check_table({
        {"\eOP", ext(scan::F1)},      {"\eOQ", ext(scan::F2)},      {"\e[H", ext(scan::Home)},
        {"\e[F", ext(scan::End)},     {"\eOH", ext(scan::Home)},    {"\eOF", ext(scan::End)},
        {"\e[5~", ext(scan::PgUp)},   {"\e[6~", ext(scan::PgDn)},   {"\e[1;5P", ext(scan::F1)},
        {"\e[1;6Q", ext(scan::F2)},   {"\e[5;5~", ext(scan::PgUp)}, {"\e[1;6H", ext(scan::Home)},
        {"\e[1;4F", ext(scan::End)},  {"\e[6;3~", ext(scan::PgDn)},
    });
}

TEST(KeyDecoderFamilies, Rxvt) {
    check_table({
        {"\e[11~", ext(scan::F1)},   {"\e[12~", ext(scan::F2)},   {"\e[13~", ext(scan::F3)},
        {"\e[14~", ext(scan::F4)},   {"\e[7~", ext(scan::Home)},  {"\e[8~", ext(scan::End)},
        {"\e[5~", ext(scan::PgUp)},  {"\e[6~", ext(scan::PgDn)},  {"\e[5^", ext(scan::PgUp)},
        {"\e[6^", ext(scan::PgDn)},  {"\e[5$", ext(scan::PgUp)},  {"\e[6$", ext(scan::PgDn)},
        {"\e[7$", ext(scan::Home)},  {"\e[8^", ext(scan::End)},   {"\e[7@", ext(scan::Home)},
        {"\e[11^", ext(scan::F1)},   {"\e[12$", ext(scan::F2)},   {"\e[23$", ext(scan::F11)},
        {"\e[a", ext(scan::Up)},     {"\eOb", ext(scan::Down)},   {"\eOc", ext(scan::Right)},
        {"\e\e[A", ext(scan::Up)},   {"\e\e[5~", ext(scan::PgUp)}, {"\e\eOP", ext(scan::F1)},
    });
}

TEST(KeyDecoderFamilies, LinuxConsole) {
    check_table({
        {"\e[[A", ext(scan::F1)},   {"\e[[B", ext(scan::F2)},   {"\e[[C", ext(scan::F3)},
        {"\e[[D", ext(scan::F4)},   {"\e[[E", ext(scan::F5)},   {"\e[17~", ext(scan::F6)},
        {"\e[1~", ext(scan::Home)}, {"\e[4~", ext(scan::End)},  {"\e[5~", ext(scan::PgUp)},
        {"\e[6~", ext(scan::PgDn)}, {"\e[2~", ext(scan::Insert)}, {"\e[3~", ext(scan::Delete)},
        {"\e[A", ext(scan::Up)},    {"\e[D", ext(scan::Left)},
    });
}

TEST(KeyDecoderFamilies, ScreenAndTmux) {
    check_table({
        {"\eOP", ext(scan::F1)},      {"\eOQ", ext(scan::F2)},     {"\e[1~", ext(scan::Home)},
        {"\e[4~", ext(scan::End)},    {"\e[5~", ext(scan::PgUp)},  {"\e[6~", ext(scan::PgDn)},
        {"\eOA", ext(scan::Up)},      {"\e[1;5H", ext(scan::Home)}, {"\e[1;5F", ext(scan::End)},
        {"\e[5;5~", ext(scan::PgUp)}, {"\e[1;2P", ext(scan::F1)},  {"\e[1;2Q", ext(scan::F2)},
        {"\e[1;5~", ext(scan::Home)}, {"\e[4;2~", ext(scan::End)},
    });
}

TEST(KeyDecoderFamilies, XtermJs) {
    check_table({
        {"\eOP", ext(scan::F1)},      {"\eOQ", ext(scan::F2)},     {"\e[H", ext(scan::Home)},
        {"\e[F", ext(scan::End)},     {"\e[5~", ext(scan::PgUp)},  {"\e[6~", ext(scan::PgDn)},
        {"\e[1;5H", ext(scan::Home)}, {"\e[1;2F", ext(scan::End)}, {"\e[5;3~", ext(scan::PgUp)},
        {"\e[6;2~", ext(scan::PgDn)}, {"\e[1;2P", ext(scan::F1)},  {"\e[1;3Q", ext(scan::F2)},
        {"\e[A", ext(scan::Up)},      {"\e[1;5C", ext(scan::Right)},
    });
}

// Keypad keys in application mode type what is printed on them.
// PuTTY's SCO function-key mode.
TEST(KeyDecoderFamilies, PuttySco) {
    check_table({
        {"\e[N", ext(scan::F2)},    {"\e[O", ext(scan::F3)},
        {"\e[P", ext(scan::F4)},   {"\e[Q", ext(scan::F5)},    {"\e[V", ext(scan::F10)},
        {"\e[W", ext(scan::F11)},  {"\e[X", ext(scan::F12)},   {"\e[I", ext(scan::PgUp)},
        {"\e[G", ext(scan::PgDn)}, {"\e[H", ext(scan::Home)},  {"\e[F", ext(scan::End)},
        {"\e[L", ext(scan::Insert)}, {"\e[A", ext(scan::Up)},  {"\e[D", ext(scan::Left)},
    });
}

TEST(KeyDecoderFamilies, ApplicationKeypad) {
    check_table({
        {"\eOM", "\r"}, {"\eOp", "0"}, {"\eOy", "9"}, {"\eOk", "+"}, {"\eOm", "-"},
        {"\eOj", "*"},  {"\eOo", "/"}, {"\eOn", "."}, {"\eOX", "="},
    });
}

// --- terminfo cross-check ---------------------------------------------------------------

// Terminfo string escapes as infocmp prints them.
std::string unescape_terminfo(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '^' && i + 1 < v.size()) {
            char n = v[++i];
            out.push_back(n == '?' ? '\x7f' : static_cast<char>(n & 0x1F));
        } else if (c == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            switch (n) {
            case 'E': case 'e': out.push_back('\x1b'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 's': out.push_back(' '); break;
            default:
                if (n >= '0' && n <= '7') {
                    int value = 0, digits = 0;
                    for (--i; digits < 3 && i + 1 < v.size() && v[i + 1] >= '0' && v[i + 1] <= '7';
                         ++digits)
                        value = value * 8 + (v[++i] - '0');
                    out.push_back(value == 0 ? '\x80' : static_cast<char>(value));
                } else {
                    out.push_back(n);  // \\ \^ \, \:
                }
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The string capabilities of a terminfo entry; empty when infocmp does not know it.
std::map<std::string, std::string> terminfo_strings(const std::string& term) {
    std::map<std::string, std::string> caps;
    std::string command = "infocmp -1 -x " + term + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return caps;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string_view s(line);
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == '\n' || s.back() == ',')) s.remove_suffix(1);
        size_t eq = s.find('=');
        if (eq == std::string_view::npos || s.front() == '#') continue;
        caps[std::string(s.substr(0, eq))] = unescape_terminfo(s.substr(eq + 1));
    }
    int status = pclose(p);
    if (status != 0) caps.clear();
    return caps;
}

// Key capabilities and the codes they must decode to.
std::map<std::string, std::string> expected_keys() {
    std::map<std::string, std::string> keys = {
        {"kf1", ext(scan::F1)},     {"kf2", ext(scan::F2)},       {"kf3", ext(scan::F3)},
        {"kf4", ext(scan::F4)},     {"kf5", ext(scan::F5)},       {"kf6", ext(scan::F6)},
        {"kf7", ext(scan::F7)},     {"kf8", ext(scan::F8)},       {"kf9", ext(scan::F9)},
        {"kf10", ext(scan::F10)},   {"kf11", ext(scan::F11)},     {"kf12", ext(scan::F12)},
        {"khome", ext(scan::Home)}, {"kend", ext(scan::End)},     {"kpp", ext(scan::PgUp)},
        {"knp", ext(scan::PgDn)},   {"kcuu1", ext(scan::Up)},     {"kcud1", ext(scan::Down)},
        {"kcub1", ext(scan::Left)}, {"kcuf1", ext(scan::Right)},  {"kich1", ext(scan::Insert)},
        {"kdch1", ext(scan::Delete)}, {"kbs", "\x08"},            {"kHOM", ext(scan::Home)},
        {"kEND", ext(scan::End)},   {"kPRV", ext(scan::PgUp)},    {"kNXT", ext(scan::PgDn)},
    };
    for (char m = '3'; m <= '7'; ++m) {  // modifier variants (xterm's extended names)
        keys[std::string("kHOM") + m] = ext(scan::Home);
        keys[std::string("kEND") + m] = ext(scan::End);
        keys[std::string("kPRV") + m] = ext(scan::PgUp);
        keys[std::string("kNXT") + m] = ext(scan::PgDn);
    }
    return keys;
}

void check_terminfo(const std::string& term, bool required) {
    SCOPED_TRACE("terminal " + term);
    auto caps = terminfo_strings(term);
    if (caps.empty()) {
        EXPECT_FALSE(required) << "infocmp knows no entry " << term
                               << " (packages ncurses-bin and ncurses-base)";
        return;
    }
    for (const char* must : {"kf1", "kf2", "khome", "kend", "kpp", "knp"}) {
        if (required) {
            EXPECT_TRUE(caps.count(must)) << term << " lacks " << must;
        }
    }
    int checked = 0;
    for (const auto& [name, codes] : expected_keys()) {
        auto it = caps.find(name);
        if (it == caps.end()) continue;
        SCOPED_TRACE(name + "=" + shown(it->second));
        EXPECT_EQ(shown(decode_whole(it->second)), shown(codes));
        EXPECT_EQ(shown(decode_bytewise(it->second)), shown(codes));
        ++checked;
    }
    EXPECT_GE(checked, 6);
}

TEST(KeyDecoderTerminfo, CommonTerminalsDecodeTheirKeys) {
    for (const char* term : {"xterm-256color", "linux", "rxvt", "screen", "tmux-256color"})
        check_terminfo(term, true);
    // Checked too where the system has them.
    for (const char* term : {"xterm", "rxvt-unicode", "rxvt-unicode-256color", "screen-256color",
                             "vt220", "xterm-vt220", "vte-256color", "putty", "st-256color",
                             "konsole", "gnome-256color"})
        check_terminfo(term, false);
}

TEST(KeyDecoderTerminfo, UnescapesInfocmpStrings) {
    struct { const char* in; std::string out; } cases[] = {
        {"\\EOP", "\x1bOP"}, {"^?", "\x7f"},   {"^H", "\x08"},      {"\\E[11\\^", "\x1b[11^"},
        {"\\E[8$", "\x1b[8$"}, {"\\0", "\x80"}, {"\\177", "\x7f"},  {"a\\,b\\:c", "a,b:c"},
        {"\\e\\s", "\x1b "},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(unescape_terminfo(c.in)), shown(c.out)) << c.in;
}

// --- escape timing --------------------------------------------------------------------------

TEST(KeyDecoderTiming, LoneEscapeAfterTheDelayAndNotBefore) {
    for (int delay : {1, 25, 100}) {
        SCOPED_TRACE("delay " + std::to_string(delay));
        KeyDecoder d(delay);
        const int64_t t = 1000;
        d.feed("\x1b", t);
        uint8_t c = 0;
        EXPECT_FALSE(d.next(c, t));
        EXPECT_FALSE(d.next(c, t + delay - 1));
        EXPECT_TRUE(d.pending());
        EXPECT_FALSE(d.ready());
        EXPECT_EQ(d.deadline(), t + delay);
        ASSERT_TRUE(d.next(c, t + delay));
        EXPECT_EQ(c, 0x1B);
        EXPECT_FALSE(d.pending());
        EXPECT_EQ(d.deadline(), -1);
    }
}

// Keys over a slow link: each input is pieces with the gap before each piece (ms); codes are
// taken as a reader waiting for keys takes them, at every piece and every deadline.
struct Timed {
    const char* name;
    std::vector<std::pair<int, std::string>> pieces;
    std::string out;
    int delay_after = KeyDecoder::kDefaultDelayMs;  // the Escape delay learned from it
    int round_trip = -1;  // the link's, as measured before the first key (-1: not measured)
    int answers = 0;      // device-attributes answers among the pieces
    int given = KeyDecoder::kDefaultDelayMs;  // the Escape delay given (ESCDELAY)
};

std::string run_timed(KeyDecoder& d, int64_t& t, const std::vector<std::pair<int, std::string>>& pieces) {
    std::string out;
    for (const auto& [gap, bytes] : pieces) {
        // Time passes in 1 ms steps, as a reader polling up to its deadline sees it.
        for (int k = 0; k < gap; ++k) out += take(d, ++t);
        d.feed(bytes, t);
        out += take(d, t);
    }
    for (int k = 0; k < 2000; ++k) out += take(d, ++t);
    return out;
}

// The same pieces with each one's bytes fed one at a time, at the piece's time.
std::vector<std::pair<int, std::string>> byte_by_byte(const std::vector<std::pair<int, std::string>>& pieces) {
    std::vector<std::pair<int, std::string>> bytes;
    for (const auto& [gap, piece] : pieces)
        for (size_t i = 0; i < piece.size(); ++i) bytes.push_back({i == 0 ? gap : 0, piece.substr(i, 1)});
    return bytes;
}

TEST(KeyDecoderTiming, SlowLinks) {
    const std::string esc = "\x1b", f1 = ext(scan::F1), f2 = ext(scan::F2), pgdn = ext(scan::PgDn);
    const std::string seventy(70, '7'), answer = "\e[?62;22c";
    const std::string overlong_answer = "\e\e[?>" + std::string(61, '1') + "c";
    const std::string longest_answer = "\e\e[?>" + std::string(60, '1') + "c";
    const Timed cases[] = {
        {"a lone Escape, after 25 ms", {{0, "\e"}}, esc},
        {"ESC | 30 | O | 30 | P", {{0, "\e"}, {30, "O"}, {30, "P"}}, esc + f1, 60},
        {"ESC | 40 | OP", {{0, "\e"}, {40, "OP"}}, esc + f1, 80},
        {"ESC | 30 | O | 30 | Q: F2, never Q", {{0, "\e"}, {30, "O"}, {30, "Q"}}, esc + f2, 60},
        {"ESC | 40 | [11~", {{0, "\e"}, {40, "[11~"}}, esc + f1, 80},
        {"ESC | 150 | OP: the delay learned is bounded", {{0, "\e"}, {150, "OP"}}, esc + f1, 200},
        {"ESC O | 100 | P: a begun sequence waits", {{0, "\eO"}, {100, "P"}}, f1},
        {"ESC [ 1 | 300 | 1 ~", {{0, "\e[1"}, {300, "1~"}}, f1},
        {"ESC [ and 70 digits, a pause, then D", {{0, "\e[" + seventy}, {500, "D"}}, "D"},
        {"ESC [ and 70 digits, a pause, then digits", {{0, "\e[" + seventy}, {500, "12"}}, "12"},
        {"ESC [ 1 2, a pause, then D", {{0, "\e[12"}, {500, "D"}}, "D"},
        {"SCO F1, F2, PgUp, PgDn", {{0, "\e[M"}, {200, "\e[N"}, {200, "\e[I"}, {200, "\e[G"}},
         f1 + f2 + ext(scan::PgUp) + ext(scan::PgDn)},
        {"Escape, then O a second later: letters", {{0, "\e"}, {1000, "O"}, {30, "P"}}, esc + "OP"},
        // The first key of a link whose round trip was measured: the Escape waits twice as long.
        {"round trip 30: ESC | 30 | O | 30 | P", {{0, "\e"}, {30, "O"}, {30, "P"}}, f1, 60, 30},
        {"round trip 30: ESC | 40 | OP", {{0, "\e"}, {40, "OP"}}, f1, 60, 30},
        {"round trip 30: ESC | 30 | [6~", {{0, "\e"}, {30, "[6~"}}, pgdn, 60, 30},
        {"round trip 35: ESC | 60 | [6~", {{0, "\e"}, {60, "[6~"}}, pgdn, 70, 35},
        {"round trip 30: a lone Escape", {{0, "\e"}}, esc, 60, 30},
        {"round trip 0 (a local terminal): a lone Escape", {{0, "\e"}}, esc, 25, 0},
        {"round trip 12: a lone Escape", {{0, "\e"}}, esc, 25, 12},
        {"round trip 500: the wait is bounded", {{0, "\e"}, {150, "OP"}}, f1, 200, 500},
        {"round trip 30: ESC | 90 | OP, the tail rule still holds", {{0, "\e"}, {90, "OP"}}, esc + f1, 180, 30},
        // A device-attributes answer between a timed-out Escape and its tail, or inside the tail.
        {"ESC | 27 | answer | 3 | O | 30 | Q: F2, never Q",
         {{0, "\e"}, {27, answer}, {3, "O"}, {30, "Q"}}, esc + f2, 60, -1, 1},
        {"ESC | 25 | answer | 5 | O | 30 | Q", {{0, "\e"}, {25, answer}, {5, "O"}, {30, "Q"}}, esc + f2, 60, -1, 1},
        {"ESC | 30 | O | 3 | answer | 27 | Q", {{0, "\e"}, {30, "O"}, {3, answer}, {27, "Q"}}, esc + f2, 60, -1, 1},
        {"ESC | 30 | O | 3 | the answer in two reads | 26 | Q",
         {{0, "\e"}, {30, "O"}, {3, "\e[?62"}, {1, ";22c"}, {26, "Q"}}, esc + f2, 60, -1, 1},
        {"ESC | 30 | [ | 1 | answer | 1 | 6~", {{0, "\e"}, {30, "["}, {1, answer}, {1, "6~"}}, esc + pgdn, 60, -1, 1},
        {"ESC | 10 | answer | 20 | OP: the Escape still times out", {{0, "\e"}, {10, answer}, {20, "OP"}},
         esc + f1, 60, -1, 1},
        {"answer | 5 | ESC | 30 | OP", {{0, answer}, {5, "\e"}, {30, "OP"}}, esc + f1, 60, -1, 1},
        // Escape, then in the same read an answer-like sequence too long to be one: the Escape
        // is a key at once, and no tail of it makes a later ESC-less O R a key.
        {"ESC ESC [ ? > and 61 digits c | 100 | OR", {{0, overlong_answer}, {100, "OR"}}, esc + "OR"},
        {"the fuzzer's find: 50 ms given, round trip 59", {{0, overlong_answer}}, esc, 118, 59, 0, 50},
        {"ESC ESC [ ? > and 60 digits c: an answer behind a lone Escape", {{0, longest_answer}, {100, "OR"}},
         esc + "OR", 25, -1, 1},
    };
    for (const Timed& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder d(c.given);
        if (c.round_trip >= 0) d.set_round_trip(c.round_trip);
        KeyDecoder split = d;  // the same bytes at the same times, a byte a read
        int64_t t = 1000;
        EXPECT_EQ(shown(run_timed(d, t, c.pieces)), shown(c.out));
        EXPECT_EQ(d.delay_ms(), c.delay_after);
        EXPECT_EQ(d.answers(), c.answers);
        EXPECT_FALSE(d.pending());
        int64_t split_t = 1000;
        EXPECT_EQ(shown(run_timed(split, split_t, byte_by_byte(c.pieces))), shown(c.out)) << "a byte a read";
        EXPECT_EQ(split.delay_ms(), c.delay_after) << "a byte a read";
        EXPECT_EQ(split.answers(), c.answers) << "a byte a read";
        // Once the delay is learned, the same split key decodes whole.
        if (c.delay_after != KeyDecoder::kDefaultDelayMs && c.delay_after < 200 && c.out.size() > 1 && c.out.starts_with(esc)) {
            EXPECT_EQ(shown(run_timed(d, t, c.pieces)), shown(c.out.substr(1))) << "the second time";
        }
    }
    // The lone Escape's latency: not before the delay, and at it.
    KeyDecoder d(25);
    d.feed("\e", 0);
    EXPECT_EQ(take(d, 24), "");
    EXPECT_EQ(shown(take(d, 25)), "\\x1B");
}

// The round trip the caller measured sets the Escape wait: twice it, never below the delay
// given (ESCDELAY) nor above the bound; the latest measure counts, what the link taught stays.
TEST(KeyDecoderTiming, RoundTripSetsTheEscapeWait) {
    struct { int given, round_trip, wait; } cases[] = {
        {25, -1, 25}, {25, 0, 25},   {25, 1, 25},     {25, 12, 25},  {25, 13, 26},
        {25, 30, 60}, {25, 99, 198}, {25, 100, 200}, {25, 5000, 200}, {300, 30, 300}, {1, 2, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("given " + std::to_string(c.given) + ", round trip " + std::to_string(c.round_trip));
        KeyDecoder d(c.given);
        d.set_round_trip(c.round_trip);
        EXPECT_EQ(d.delay_ms(), c.wait);
        d.feed("\e", 0);  // a lone Escape: at the wait, not before
        EXPECT_EQ(take(d, c.wait - 1), "");
        EXPECT_EQ(shown(take(d, c.wait)), "\\x1B");
    }
    KeyDecoder d(25);
    d.set_round_trip(100);
    d.set_round_trip(10);
    EXPECT_EQ(d.delay_ms(), 25);
    d.feed("\e", 0);
    d.feed("OP", 40);  // split: the link teaches 80 ms
    EXPECT_EQ(shown(take(d, 40)), shown("\x1b" + ext(scan::F1)));
    d.set_round_trip(5);
    EXPECT_EQ(d.delay_ms(), 80);
}

TEST(KeyDecoderTiming, DefaultAndSmallestDelay) {
    EXPECT_EQ(KeyDecoder().delay_ms(), 25);
    EXPECT_EQ(KeyDecoder(0).delay_ms(), 1);
    EXPECT_EQ(KeyDecoder(-5).delay_ms(), 1);
    KeyDecoder d(0);
    d.feed("\x1b[A", 5);  // one read: still one key
    EXPECT_EQ(shown(take(d, 5)), shown(ext(scan::Up)));
}

// The introducer counts while it follows within the delay of the Escape; later, the Escape was
// a key, and its tail still decodes as the key (never as letters) until the tail window ends.
TEST(KeyDecoderTiming, SequenceSplitAcrossReads) {
    struct { int gap; std::string out; } cases[] = {
        {0, ext(scan::Up)},             {10, ext(scan::Up)},            {24, ext(scan::Up)},
        {25, "\x1b" + ext(scan::Up)},   {200, "\x1b" + ext(scan::Up)},  {999, "\x1b" + ext(scan::Up)},
        {1000, "\x1b[A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("gap " + std::to_string(c.gap));
        KeyDecoder d(25);
        d.feed("\x1b", 0);
        d.feed("[", c.gap);
        d.feed("A", c.gap);
        EXPECT_EQ(shown(take(d, c.gap)), shown(c.out));
        // Deciding late changes nothing: arrival times decide.
        KeyDecoder late(25);
        late.feed("\x1b", 0);
        late.feed("[A", c.gap);
        EXPECT_EQ(shown(take(late, c.gap + 1000)), shown(c.out));
    }
}

// After ESC [ each byte may take up to the sequence wait.
TEST(KeyDecoderTiming, EachByteExtendsTheWait) {
    const int wait = keys::EscapeTiming::kSequenceWaitMs;
    KeyDecoder d(25);
    d.feed("\x1b", 0);
    EXPECT_EQ(d.deadline(), 25);
    d.feed("[", 20);
    d.feed("5", 40);
    const int semicolon = 40 + wait - 1, last = semicolon + wait - 1;
    d.feed(";", semicolon);
    EXPECT_EQ(d.deadline(), semicolon + wait);
    EXPECT_EQ(take(d, last), "");
    d.feed("2~", last);
    EXPECT_EQ(shown(take(d, last)), shown(ext(scan::PgUp)));
}

// Alt with a key, or Escape typed just before a key that cannot begin a sequence.
TEST(KeyDecoderTiming, EscapeFollowedAtOnceByAnOrdinaryByte) {
    struct { std::string in, out; } cases[] = {
        {"\ex", "\x1bx"},      {"\e1", "\x1b" "1"},   {"\e ", "\x1b "},
        {"\e\r", "\x1b\r"},    {"\eP", "\x1bP"},      {"\e\x7f", "\x1b\x08"},
        {"\e\x01", "\x1b\x01"}, {"\e\ex", "\x1b\x1bx"}, {"\e\xe9", "\x1b\xe9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.in));
        KeyDecoder d;
        d.feed(c.in, 0);
        EXPECT_EQ(shown(take(d, 0)), shown(c.out));  // at once, no waiting
        EXPECT_FALSE(d.pending());
    }
}

TEST(KeyDecoderTiming, FragmentsThatTimeOut) {
    const int wait = keys::EscapeTiming::kSequenceWaitMs;
    struct { std::string in, out; int after; } cases[] = {
        {"\e", "\x1b", 25},          {"\e\e", "\x1b\x1b", 25},    {"\e[", "\x1b[", wait},
        {"\eO", "\x1bO", wait},       {"\e\e[", "\x1b\x1b[", wait}, {"\e[1;5", "", wait},
        {"\e[<0;3", "", wait},       {"\e[[", "", wait},          {"\eO2", "", wait},
        {"\e[200", "", wait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.in));
        KeyDecoder d(25);
        d.feed(c.in, 0);
        EXPECT_EQ(take(d, c.after - 1), "");
        EXPECT_TRUE(d.pending());
        EXPECT_EQ(shown(take(d, c.after)), shown(c.out));
        EXPECT_FALSE(d.pending());
        d.feed("\e[B", c.after + 5);  // a later key decodes normally
        EXPECT_EQ(shown(take(d, c.after + 5)), shown(ext(scan::Down)));

        KeyDecoder ended(25);  // end of input settles the same way at once
        ended.feed(c.in, 0);
        ended.finish();
        EXPECT_EQ(shown(take(ended, 0)), shown(c.out));
    }
}

// --- sequences that vanish --------------------------------------------------------------------

TEST(KeyDecoderSwallow, UnknownSequencesVanishWhole) {
    const char* cases[] = {
        "\e[200~",         "\e[201~",          "\e[<0;12;5M",     "\e[<0;12;5m",
        "\e[<35;200;100M", "\e[32;10;5M",     "\e[?1;2c",        "\e[>41;330;0c",
        "\e[27;5;13~",     "\e[97;5u",         "\e[E",            "\eOE",
        "\e[Z",            "\e[1;5E",         "\e[24;80R",
        "\e[12;1$y",       "\e[?2004;1$y",     "\e[99~",          "\e[[Z",
        "\e[2 q",          "\e[0n",            "\eO2E",           "\e[~",
    };
    for (const char* in : cases) check_table({{in, ""}});
}

// An X10 mouse report (ESC [ M and three bytes, written at once) vanishes; ESC [ M alone is
// SCO F1, as it is whenever its three bytes do not come with it: the reader never asks for
// mouse reports, so the key wins.
TEST(KeyDecoderSwallow, MouseReportsOnlyWhenTheirBytesComeWithThem) {
    for (const char* report : {"\e[M !!", "\e[M\xff\x80\x21", "\e[M#5("}) {
        SCOPED_TRACE(shown(report));
        EXPECT_EQ(shown(decode_whole(report)), "");
        EXPECT_EQ(shown(decode_whole(std::string("q") + report + "x")), "qx");
    }
    EXPECT_EQ(shown(decode_whole("\e[M\r")), shown(ext(scan::F1) + "\r"));
    {  // a report split across reads within the Escape delay still vanishes
        KeyDecoder d(25);
        d.feed("\e[M", 0);
        EXPECT_EQ(take(d, 0), "");
        d.feed(" !", 0);
        d.feed("!", 3);
        EXPECT_EQ(shown(take(d, 3)), "");
        EXPECT_FALSE(d.pending());
    }
    {  // SCO F1: ESC [ M alone is the key once the Escape delay has passed without a report
        KeyDecoder d(25);
        d.feed("\e[M", 0);
        EXPECT_EQ(take(d, 24), "");
        EXPECT_EQ(d.deadline(), 25);
        EXPECT_EQ(shown(take(d, 25)), shown(ext(scan::F1)));
        EXPECT_FALSE(d.pending());
    }
    {  // bytes after the delay are keys of their own
        KeyDecoder d(25);
        d.feed("\e[M", 0);
        d.feed(" !!", 30);
        EXPECT_EQ(shown(take(d, 30)), shown(ext(scan::F1) + " !!"));
    }
}

TEST(KeyDecoderSwallow, DeviceAttributesAnswersAreCountedAndGiveNoKeys) {
    KeyDecoder d;
    d.feed("a\e[?1;2c", 0);
    EXPECT_EQ(take(d, 0), "a");
    EXPECT_EQ(d.answers(), 1);
    d.feed("\e[?64;1;2;6;9;15;18;21;22cb\e[>41;330;0c\e[?2004;1$y", 5);
    EXPECT_EQ(take(d, 5), "b");
    EXPECT_EQ(d.answers(), 2);  // the secondary answer and a mode report are no answers to ESC [ c
    d.feed("\e", 10);  // one split across reads, even late, never leaves keys behind
    d.feed("[?1;", 11);
    d.feed("2c", 300);
    EXPECT_EQ(take(d, 300), "");
    EXPECT_EQ(d.answers(), 3);
}

// The keys before the latest answer are told from those after it, however they came: the
// drain drops the first (typed while the terminal still drew) and keeps the others.
TEST(KeyDecoderSwallow, TheAnswerMarksTheKeysBeforeIt) {
    const std::string answer = "\e[?62;22c", f1 = ext(scan::F1);
    struct {
        const char* name;
        std::vector<std::pair<int, std::string>> pieces;  // gap in ms, bytes
        std::string before, after;
    } cases[] = {
        {"no answer", {{0, "ab"}}, "", "ab"},
        {"a key after the answer, in one read", {{0, answer + "z"}}, "", "z"},
        {"keys on both sides, in one read", {{0, "ab" + answer + "z" + f1}}, "ab", "z" + f1},
        {"a key after the answer, in the next read", {{0, "a" + answer}, {5, "z"}}, "a", "z"},
        {"the latest of two answers counts", {{0, "a" + answer + "b\e[?1;2c" + "z"}}, "ab", "z"},
        {"an Escape after the answer waits, then counts as after", {{0, "a" + answer + "\e"}}, "a", "\x1b"},
        {"a key, then an answer inside a sequence still held", {{0, "x\e[" + answer}}, "x", "\x1b["},
        {"the answer inside a held key: that key is still coming, after it",
         {{0, "x\e"}, {3, answer}, {3, "OPz"}}, "x", f1 + "z"},
        {"a key decoded, then the answer inside the next one, in one read",
         {{0, "\eOA\eO" + answer}, {3, "P"}}, ext(scan::Up), f1},
        {"the answer between a timed-out Escape and its tail", {{0, "\e"}, {30, "O"}, {3, answer}, {27, "Q"}},
         "\x1b", ext(scan::F2)},
        {"the scan code ESC of a 0 pair begins no key for the answer to be inside",
         {{0, std::string("\0\e[", 3) + answer + "z"}}, std::string("\0\e[", 3), "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder d;
        int64_t t = 1000;
        for (const auto& [gap, bytes] : c.pieces) {
            for (int k = 0; k < gap; ++k) d.advance(++t);  // time passes, no key is taken
            d.feed(bytes, t);
        }
        d.advance(t + 1000);
        EXPECT_EQ(d.before_answer(), c.before.size());
        std::string before;
        uint8_t code = 0;
        while (d.before_answer() > 0 && d.next(code, t + 1000)) before.push_back(char(code));
        EXPECT_EQ(shown(before), shown(c.before));
        EXPECT_EQ(shown(take(d, t + 1000)), shown(c.after));
    }
}

TEST(KeyDecoderSwallow, BracketedPasteKeepsTheText) {
    check_table({{"\e[200~Hello\e[201~", "Hello"}});
}

TEST(KeyDecoderSwallow, ArrowsAreOneExtendedKeyEach) {
    std::string out = decode_whole("\e[A\e[B\e[C\e[D\eOA\e[1;2B");
    EXPECT_EQ(shown(out), shown(ext(scan::Up) + ext(scan::Down) + ext(scan::Right) +
                                ext(scan::Left) + ext(scan::Up) + ext(scan::Down)));
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('['), std::string::npos);
}

TEST(KeyDecoderSwallow, BrokenSequences) {
    check_table({
        {"\e[1\x01", "\x01"},             // fragment dropped, the control byte kept
        {"\e[\r", "\x1b[\r"},             // only the introducer: Escape and '[' were keys
        {"\eO\x7f", "\x1bO\x08"},
        {"\e[1\e[A", ext(scan::Up)},      // an Escape starts afresh
        {"\e[[\x02", "\x02"},
    });
}

TEST(KeyDecoderSwallow, OverlongSequenceIsDroppedToItsEnd) {
    std::string params(200, '1');
    check_table({
        {"\e[" + params + "~\e[A", ext(scan::Up)},
        {"\e[" + params + ";" + params + "Hz", "z"},
        {"\e[" + params + "\r", "\r"},
        {"\eO" + params + "P", ""},
    });
}

// --- bytes that pass through --------------------------------------------------------------------

TEST(KeyDecoderBytes, EightBitBytesAreOrdinaryCodes) {
    std::string all;
    for (int b = 0x80; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(shown(decode_whole(all)), shown(all));
    check_table({{"\x9b" "A", "\x9b" "A"}, {"\x8fP", "\x8fP"}, {"\xc3\xa9", "\xc3\xa9"}});
}

// Typed characters in the terminal's charset become their CP437 codes; a character CP437
// lacks, a C1 control and malformed UTF-8 give nothing, and the keys around them are kept.
TEST(KeyDecoderBytes, TypedCharactersBecomeTheirCp437Codes) {
    using Kind = screen::Charset::Kind;
    screen::Charset utf8, cp437{Kind::Cp437, {}}, latin1{Kind::EightBit, {}};
    latin1.bytes.fill('?');  // an 8-bit table: CP437 byte -> the charset's byte
    latin1.bytes[0x82] = 0xE9;  // é
    latin1.bytes[0x9C] = 0xA3;  // £
    latin1.bytes[0xAB] = 0xBD;  // ½
    struct { const char* what; const screen::Charset& typed; std::string in, out; } cases[] = {
        {"é", utf8, "caf\xc3\xa9", "caf\x82"},
        {"£ Ñ ½ ∞", utf8, "\xc2\xa3\xc3\x91\xc2\xbd\xe2\x88\x9e", "\x9c\xa5\xab\xec"},
        {"€, which CP437 lacks", utf8, "a\xe2\x82\xac" "b", "ab"},
        {"☺, a control code's glyph", utf8, "\xe2\x98\xba", ""},
        {"a C1 control", utf8, "\xc2\x9b" "A", "A"},
        {"a continuation byte alone", utf8, "\xa9z", "z"},
        {"a lead byte before an ASCII one", utf8, "\xc3z", "z"},
        {"an overlong slash", utf8, "\xc0\xaf", ""},
        {"outside CP437, four bytes", utf8, "\xf0\x9f\x98\x80!", "!"},
        {"Alt with é", utf8, "\x1b\xc3\xa9", "\x1b\x82"},
        {"é before a key", utf8, "\xc3\xa9\x1bOP", "\x82" + ext(scan::F1)},
        {"é, Latin-1", latin1, "caf\xe9", "caf\x82"},
        {"£ ½, Latin-1", latin1, "\xa3\xbd", "\x9c\xab"},
        {"¤ (not in CP437) and a C1 byte, Latin-1", latin1, "a\xa4\x9b" "b", "ab"},
        {"CP437 bytes as they come", cp437, "caf\x82\xc4", "caf\x82\xc4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyDecoder whole;  // in one read
        whole.set_charset(c.typed);
        whole.feed(c.in, 0);
        EXPECT_EQ(shown(take(whole, 0)), shown(c.out));
        EXPECT_FALSE(whole.pending());
        KeyDecoder bytewise;  // a byte a read, 1 ms apart
        bytewise.set_charset(c.typed);
        std::string out;
        for (size_t i = 0; i < c.in.size(); ++i) {
            bytewise.feed(c.in.substr(i, 1), int64_t(i));
            out += take(bytewise, int64_t(i));
        }
        EXPECT_EQ(shown(out), shown(c.out));
    }
    // A character cut short: held for the Escape delay, then dropped; the next one is whole.
    KeyDecoder d;
    d.set_charset(utf8);
    d.feed("\xe2\x88", 0);
    EXPECT_EQ(take(d, 24), "");
    EXPECT_TRUE(d.pending());
    EXPECT_EQ(d.deadline(), 25);
    EXPECT_EQ(take(d, 25), "");
    EXPECT_FALSE(d.pending());
    d.feed("\x9e\xc3\xa9", 30);
    EXPECT_EQ(shown(take(d, 30)), "\\x82");
    d.feed("\xc3", 40);
    d.finish();  // the end of input settles it at once
    EXPECT_EQ(take(d, 40), "");
    EXPECT_FALSE(d.pending());
}

TEST(KeyDecoderBytes, ScanCodePairsPassUnchanged) {
    using namespace std::string_literals;
    check_table({
        {"\0\x3b"s, "\0\x3b"s}, {"\0\x51"s, "\0\x51"s}, {"\0\x1b"s, "\0\x1b"s},
        {"\0\x7f"s, "\0\x7f"s}, {"\0\0"s, "\0\0"s},     {"\0\x1b[A"s, "\0\x1b[A"s},
    });
    KeyDecoder d;  // the scan code may come in a later read
    d.feed(std::string_view("\0", 1), 0);
    EXPECT_EQ(shown(take(d, 0)), shown(std::string(1, '\0')));
    d.feed("\x1b", 500);
    EXPECT_EQ(shown(take(d, 500)), "\\x1B");  // no wait: it is the scan code, not Escape
}

TEST(KeyDecoderBytes, ControlKeysAsTheyCome) {
    check_table({
        {"\r", "\r"}, {"\n", "\n"}, {"\t", "\t"}, {"\x03", "\x03"}, {"\x1a", "\x1a"},
        {"\x08", "\x08"}, {"AaQqIiRr19 ", "AaQqIiRr19 "},
    });
}

TEST(KeyDecoderBytes, DeleteAndEraseArriveAsBackspace) {
    struct { uint8_t erase; std::string in, out; } cases[] = {
        {0x7F, "\x7f", "\x08"},
        {0x08, "\x7f\x08", "\x08\x08"},
        {0x17, "\x17\x7f", "\x08\x08"},
        {0x00, "\x7f\x17", "\x08\x17"},   // no erase character: DEL only
        {'a', "a\x7f", "a\x08"},          // a printable erase character is not taken
        {'\r', "\r", "\r"},               // nor one that is Enter
        {0x1B, "\x1b[A", ext(scan::Up)},  // nor Escape
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("erase " + std::to_string(c.erase));
        KeyDecoder d(25, c.erase);
        d.feed(c.in, 0);
        EXPECT_EQ(shown(take(d, 0)), shown(c.out));
    }
}

TEST(KeyDecoderState, PendingReadyAndDeadline) {
    KeyDecoder d;
    EXPECT_FALSE(d.pending());
    EXPECT_EQ(d.deadline(), -1);
    d.feed("x\x1b", 10);
    EXPECT_TRUE(d.ready());
    EXPECT_TRUE(d.pending());
    EXPECT_EQ(d.deadline(), 35);
    uint8_t c = 0;
    ASSERT_TRUE(d.next(c, 10));
    EXPECT_EQ(c, 'x');
    EXPECT_FALSE(d.ready());
    EXPECT_TRUE(d.pending());  // the Escape is held
    d.advance(35);
    EXPECT_TRUE(d.ready());
    EXPECT_EQ(d.deadline(), -1);
    ASSERT_TRUE(d.next(c, 35));
    EXPECT_EQ(c, 0x1B);
    EXPECT_FALSE(d.pending());
    d.feed("\eOP", 40);  // both codes of an extended key are ready together
    ASSERT_TRUE(d.next(c, 40));
    EXPECT_EQ(c, 0);
    EXPECT_TRUE(d.ready());
    ASSERT_TRUE(d.next(c, 40));
    EXPECT_EQ(c, scan::F1);
}

}  // namespace
