// The screen model and its parser: the terminal semantics the magazine's Screens rely on.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/all_screens.h"

namespace {

using screen::Action;
using screen::Cell;
using screen::Parser;
using screen::Pos;
using screen::ScreenModel;

// One expected cell. Row and column count from 1, and attr is a PC attribute byte: foreground in
// bits 0-2, intensity in bit 3, background in bits 4-6, blink in bit 7. So 5;33;41 gives 0x80 +
// 0x40 + 0x06 = 0xC6.
struct CellCheck {
    int row, col;
    uint8_t ch, attr;
};

// Cursor, attribute and scroll count are those after the last byte has been fed. Cells that are
// not listed are not compared, so a case lists the ones its rule could change.
struct ModelCase {
    const char* name;
    // A case written as a plain literal ends at its first NUL, because the string is made from a
    // char pointer; a NUL byte would need an explicit length.
    std::string bytes;
    Pos cursor;
    uint8_t attr;
    int scrolls;
    std::vector<CellCheck> cells;
};

// n must not be negative: converted to size_t it would become a huge length and the constructor
// would throw.
std::string times(int n, char c) { return std::string(size_t(n), c); }

// The edge cases of the stream's terminal semantics, each fed to a fresh model.
const std::vector<ModelCase>& model_cases() {
    // Two rules explain many of the numbers. Wrapping is immediate: a glyph in column 80 leaves
    // the cursor in column 1 of the next row, so 4;70 plus 20C stops at 80, Y lands there and the
    // cursor ends at 5;1; a line feed after 80 glyphs then skips a row. And a row brought in by
    // scrolling is blank in 0x07 even while the current attribute is 0x17, whereas 2J fills with
    // the current attribute.
    static const std::vector<ModelCase> cases = {
        {"empty row parameter", "\x1b[10;10H\x1b[;5H", {1, 5}, 0x07, 0, {}},
        {"row alone", "\x1b[3;9H\x1b[7H", {7, 1}, 0x07, 0, {}},
        {"zero parameters count as 1", "\x1b[9;9H\x1b[0;0H", {1, 1}, 0x07, 0, {}},
        {"255D from column 80 reaches column 1", "\x1b[5;80H\x1b[255D", {5, 1}, 0x07, 0, {}},
        {"B on row 25 stays without scrolling", "\x1b[25;3HX\x1b[B", {25, 4}, 0x07, 0,
         {{25, 3, 'X', 0x07}}},
        {"A on row 1 stays", "\x1b[1;7H\x1b[A\x1b[0A", {1, 7}, 0x07, 0, {}},
        {"moves count", "\x1b[10;10H\x1b[3A\x1b[2B\x1b[5C\x1b[4D\x1b[C\x1b[D", {9, 11}, 0x07, 0, {}},
        {"C stops at column 80 without wrapping", "\x1b[4;70H\x1b[20CY", {5, 1}, 0x07, 0,
         {{4, 80, 'Y', 0x07}}},
        {"H clamps to the grid", "\x1b[99;999H", {25, 80}, 0x07, 0, {}},
        {"counts saturate", "\x1b[3;3H\x1b[99999999999C\x1b[99999999999B", {25, 80}, 0x07, 0, {}},
        {"each save replaces the last",
         "\x1b[2;2H\x1b[s\x1b[3;3H\x1b[s\x1b[4;4H\x1b[s\x1b[9;9H\x1b[u", {4, 4}, 0x07, 0, {}},
        {"restore without a save goes home", "\x1b[9;9H\x1b[u", {1, 1}, 0x07, 0, {}},
        {"0;m resets like 0m", "\x1b[1;5;31;44m\x1b[0;mX", {1, 2}, 0x07, 0, {{1, 1, 'X', 0x07}}},
        {"empty m resets", "\x1b[1;32m\x1b[mX", {1, 2}, 0x07, 0, {{1, 1, 'X', 0x07}}},
        {"1;30m is dark grey", "\x1b[1;30mX", {1, 2}, 0x08, 0, {{1, 1, 'X', 0x08}}},
        {"intensity stays over a colour change", "\x1b[1m\x1b[34mX\x1b[31mY", {1, 3}, 0x0C, 0,
         {{1, 1, 'X', 0x09}, {1, 2, 'Y', 0x0C}}},
        {"blink, brown on red", "\x1b[5;33;41mX", {1, 2}, 0xC6, 0, {{1, 1, 'X', 0xC6}}},
        {"colours in ANSI order map to PC order", "\x1b[36;47mX\x1b[32;40mY", {1, 3}, 0x02, 0,
         {{1, 1, 'X', 0x73}, {1, 2, 'Y', 0x02}}},
        {"other SGR numbers are ignored", "\x1b[31;4;7;22;39;90;100mX", {1, 2}, 0x04, 0,
         {{1, 1, 'X', 0x04}}},
        {"80 glyphs then more continue on the next row", "\x1b[3;1H" + times(80, 'a') + "b",
         {4, 2}, 0x07, 0, {{3, 80, 'a', 0x07}, {4, 1, 'b', 0x07}}},
        {"80 glyphs then a line feed leave a blank row", "\x1b[3;1H" + times(80, 'a') + "\nb",
         {5, 2}, 0x07, 0, {{4, 1, ' ', 0x07}, {5, 1, 'b', 0x07}}},
        {"low bytes are glyphs", "\x04\x0f\x1f\x01\x07\x08\x09\x0c\x7f", {1, 10}, 0x07, 0,
         {{1, 1, 0x04, 0x07}, {1, 2, 0x0F, 0x07}, {1, 3, 0x1F, 0x07}, {1, 5, 0x07, 0x07},
          {1, 6, 0x08, 0x07}, {1, 9, 0x7F, 0x07}}},
        {"0x80-0x9F are glyphs, not controls", "\x9b\x32\x4a\x85\x90", {1, 6}, 0x07, 0,
         {{1, 1, 0x9B, 0x07}, {1, 2, '2', 0x07}, {1, 3, 'J', 0x07}, {1, 4, 0x85, 0x07}}},
        {"line feed goes to column 1 of the next row", "\x1b[6;40Hx\ny", {7, 2}, 0x07, 0,
         {{7, 1, 'y', 0x07}}},
        {"carriage return goes to column 1", "\x1b[6;40Hab\rc", {6, 2}, 0x07, 0,
         {{6, 1, 'c', 0x07}, {6, 41, 'b', 0x07}}},
        {"line feed on row 25 scrolls the whole screen", "T\x1b[2;1HU\x1b[25;1H\x1b[44mB\n",
         {25, 1}, 0x17, 1,
         {{1, 1, 'U', 0x07}, {24, 1, 'B', 0x17}, {25, 1, ' ', 0x07}, {25, 80, ' ', 0x07}}},
        {"glyph in column 80 of row 25 scrolls", "\x1b[25;79Hxy", {25, 1}, 0x07, 1,
         {{24, 79, 'x', 0x07}, {24, 80, 'y', 0x07}, {25, 1, ' ', 0x07}}},
        {"2J erases in the current attribute and homes", "\x1b[9;9HX\x1b[44;33m\x1b[2J", {1, 1},
         0x16, 0, {{1, 1, ' ', 0x16}, {9, 9, ' ', 0x16}, {25, 80, ' ', 0x16}}},
        {"J other than 2 is ignored", "\x1b[9;9HX\x1b[J\x1b[0J\x1b[1J\x1b[3J", {9, 10}, 0x07, 0,
         {{9, 9, 'X', 0x07}}},
        // Runs of plain glyphs, which the model takes a row's part at a time.
        {"a run reaching column 80 goes on in column 1 below", "\x1b[3;75H\x1b[32mabcdefg", {4, 2}, 0x02, 0,
         {{3, 75, 'a', 0x02}, {3, 80, 'f', 0x02}, {4, 1, 'g', 0x02}, {4, 2, ' ', 0x07}}},
        {"a run ending in column 80 wraps at once", "\x1b[3;75Habcdef", {4, 1}, 0x07, 0,
         {{3, 80, 'f', 0x07}, {4, 1, ' ', 0x07}}},
        {"a run past column 80 of row 25 scrolls in the middle", "\x1b[25;78H\x1b[44mabcde", {25, 3}, 0x17, 1,
         {{24, 78, 'a', 0x17}, {24, 80, 'c', 0x17}, {25, 1, 'd', 0x17}, {25, 2, 'e', 0x17},
          {25, 3, ' ', 0x07}}},
        {"a run longer than a row wraps twice", "\x1b[2;1H" + times(170, 'z') + "y", {4, 12}, 0x07, 0,
         {{2, 80, 'z', 0x07}, {3, 80, 'z', 0x07}, {4, 10, 'z', 0x07}, {4, 11, 'y', 0x07}}},
        {"runs end at ESC, CR and LF", "ab\x1b[5Ccd\rX\nY", {2, 2}, 0x07, 0,
         {{1, 1, 'X', 0x07}, {1, 2, 'b', 0x07}, {1, 8, 'c', 0x07}, {1, 9, 'd', 0x07}, {2, 1, 'Y', 0x07}}},
    };
    return cases;
}

TEST(ScreenModel, EdgeCases) {
    for (const auto& c : model_cases()) {
        // Puts the case's name on every failure below, since all cases share the same lines.
        SCOPED_TRACE(c.name);
        ScreenModel m;
        m.reset();
        m.feed(c.bytes);
        EXPECT_EQ(m.cursor, c.cursor) << m.cursor.row << ";" << m.cursor.col;
        // Compared as int because gtest prints a uint8_t as a character, which would make a wrong
        // attribute hard to read.
        EXPECT_EQ(int(m.attr), int(c.attr));
        EXPECT_EQ(m.scrolls, c.scrolls);
        for (const auto& k : c.cells) {
            EXPECT_EQ(int(m.at(k.row, k.col).ch), int(k.ch)) << "cell " << k.row << ";" << k.col;
            EXPECT_EQ(int(m.at(k.row, k.col).attr), int(k.attr)) << "cell " << k.row << ";" << k.col;
        }
    }
}

// Gives an action as short text so that expected values can be written as strings: a glyph as G
// and two hex digits, a CSI as its final byte and its parameters. ESC [ ; 5 H becomes H(0,5), the
// empty parameter showing as 0, and ESC [ H becomes H().
std::string describe(const Action& a) {
    switch (a.kind) {
    case Action::Glyph: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "G%02X", a.byte);
        return buf;
    }
    case Action::LineFeed: return "LF";
    case Action::CarriageReturn: return "CR";
    // Leaves the switch for the code below, which assumes a CSI action; a new kind without a case
    // of its own would be printed as one.
    case Action::Csi: break;
    }
    std::string s(1, char(a.byte));
    s += '(';
    for (int i = 0; i < a.nparams; ++i) s += (i ? "," : "") + std::to_string(a.params[i]);
    return s + ')';
}

// Runs the bytes through a new parser and joins the actions with single spaces. A sequence still
// unfinished at the end adds nothing, and input without a complete action gives an empty string.
std::string actions_of(std::string_view bytes) {
    Parser p;
    std::string out;
    p.feed(bytes, [&](const Action& a) { out += (out.empty() ? "" : " ") + describe(a); });
    return out;
}

// Builds an SGR sequence with the parameters 1 to n: params_up_to(3) is ESC [ 1;2;3m. 16 is the
// most the parser accepts, so 17 is the first length that is ignored as a whole.
std::string params_up_to(int n) {
    std::string s = "\x1b[";
    for (int i = 1; i <= n; ++i) s += (i > 1 ? ";" : "") + std::to_string(i);
    return s + "m";
}

TEST(Parser, Actions) {
    struct Case {
        std::string bytes, actions;
    };
    // The x, y or z after an ignored sequence shows where the parser takes up glyphs again:
    // swallowing one byte too many loses it, stopping too early adds glyphs before it. Some
    // literals are split, as in "\x18" "C", because a hex escape takes in every hex digit that
    // follows it.
    const Case cases[] = {
        {"a\x04\x9b\xff", "G61 G04 G9B GFF"},
        {"\r\n", "CR LF"},
        {"\x1b[;5H", "H(0,5)"},
        {"\x1b[H", "H()"},
        {"\x1b[12;34;m", "m(12,34,0)"},
        {"\x1b[;m", "m(0,0)"},
        {"\x1b[0065C", "C(65)"},
        {"\x1b[99999999C", "C(65535)"},
        {params_up_to(16), "m(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)"},
        {params_up_to(17) + "x", "G78"},             // too many parameters: ignored
        {"\x1b[?25hx", "G78"},                       // private marker
        {"\x1b[>0;1cx", "G78"},
        {"\x1b[1?2hx", "G78"},                       // marker after a parameter
        {"\x1b[2 qx", "G78"},                        // intermediate
        {"\x1b[1$px", "G78"},
        {"\x1b[1:2mx", "G78"},                       // sub-parameters
        {"\x1b]0;a title\x07x", "G78"},              // OSC ended by BEL
        {"\x1b]8;;http://example.invalid/\x1b\\x", "G78"},  // OSC ended by ST
        {"\x1bPq#0;1;2\nxyz\x1b\\x", "G78"},         // DCS, LF inside consumed
        {"\x1b_apc\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\x", "G78"},
        {"\x1b(Bx\x1b)0y", "G78 G79"},               // ESC with intermediates
        {"\x1b" "cx\x1b" "7y\x1bMz", "G78 G79 G7A"}, // two-byte escapes
        {"\x1b[2\nC", "LF C(2)"},                    // LF inside CSI acts, the CSI goes on
        {"\x1b[5\x18" "C", "G43"},                   // CAN aborts: 'C' is a glyph
        {"\x1b[5\x1a" "A", "G41"},                   // SUB aborts
        {"\x1b[5\x1b[3C", "C(3)"},                   // ESC restarts
        {"\x1b[5\xe2\x94\x80" "Ax", "G78"},          // high bytes inside CSI: ignored to the final
        {"\x1b\x9bX", "G58"},                        // high byte ends an escape
        {"\x1b[1;2\x7f" "H", "H(1,2)"},              // DEL inside a sequence is ignored
        {"\x1b[\x04" "2J", "J(2)"},                  // other C0 inside CSI is ignored
    };
    for (const auto& c : cases) EXPECT_EQ(actions_of(c.bytes), c.actions) << c.bytes;
}

// Sequences that are not part of the stream's vocabulary change nothing: the model after
// "setup, sequence, Z" equals the model after "setup, Z".
TEST(ScreenModel, UnknownSequencesChangeNothing) {
    // Moves each part of the state off its default, so that a wrongly obeyed save, restore, home
    // or reset shows: saved position 5;5, cursor 7;9, attribute 0x1E (intense brown on blue).
    const std::string setup = "\x1b[5;5H\x1b[s\x1b[7;9H\x1b[1;33;44m";
    // Several come close to sequences the model does obey, such as J without the 2 or ESC 7 beside
    // CSI s. With 17 parameters the list holds a 5, which would set blink and turn Z's attribute
    // from 0x1E into 0x9E if any of it were applied.
    const std::string sequences[] = {
        "\x1b[?25l", "\x1b[?1049h", "\x1b[>0c", "\x1b[=5h", "\x1b[2 q", "\x1b[1$p",
        "\x1b]0;A title\x07", "\x1b]8;;http://x\x1b\\", "\x1bPzzz\x1b\\", "\x1b^pm\x1b\\",
        "\x1b_apc\x1b\\", "\x1bXsos\x1b\\", "\x1b(0", "\x1b)B", "\x1b" "7", "\x1b" "8", "\x1b" "c",
        "\x1bM", "\x1b[5;5f", "\x1b[K", "\x1b[2K", "\x1b[1J", "\x1b[J", "\x1b[3L", "\x1b[r",
        "\x1b[3;10r", "\x1b[6n", "\x1b[1:2m", "\x1b[31\x18", "\x1b[2\x1a", "\x1b[2\x1b" "8",
        params_up_to(17), params_up_to(40),
    };
    ScreenModel expected;
    expected.reset();
    // The Z makes cursor and attribute visible in the grid, and it would go missing if a sequence
    // were still open when it arrives.
    expected.feed(setup + "Z");
    for (const auto& seq : sequences) {
        SCOPED_TRACE(seq);
        ScreenModel m;
        m.reset();
        m.feed(setup + seq + "Z");
        EXPECT_EQ(std::memcmp(m.cells, expected.cells, sizeof m.cells), 0);
        EXPECT_EQ(m.cursor, expected.cursor);
        // Catches a sequence wrongly taken as a save, which would put 7;9 in place of 5;5.
        EXPECT_EQ(m.saved, expected.saved);
        EXPECT_EQ(m.attr, expected.attr);
    }
}

TEST(ScreenModel, ResetForgetsEverythingIncludingAHalfReadSequence) {
    ScreenModel fresh;
    fresh.reset();
    fresh.feed("A");
    ScreenModel m;
    m.reset();
    // Changes the attribute, every cell, the saved position and the scroll count (two line feeds
    // on row 25), then stops inside a CSI. If reset kept the parser's state, the A fed next would
    // end ESC [ 1;3 as a cursor move instead of being written as a glyph.
    m.feed("\x1b[44m\x1b[2J\x1b[9;9H\x1b[s\x1b[25;1H\n\n\x1b[1;3");
    m.reset();
    m.feed("A");
    EXPECT_EQ(std::memcmp(m.cells, fresh.cells, sizeof m.cells), 0);
    EXPECT_EQ(m.cursor, fresh.cursor);
    EXPECT_EQ(m.saved, fresh.saved);
    EXPECT_EQ(m.attr, fresh.attr);
    EXPECT_EQ(m.scrolls, 0);
}

// A stream of random bytes mixed with fragments of real and broken sequences.
std::string random_stream(std::mt19937& rng, size_t size) {
    // The first nine are finals the model obeys, the rest are not. The length, 20, must match the
    // pick(20) that indexes it.
    static const char* finals = "ABCDHJmsu@KfhlrnqpcM";
    std::string s;
    s.reserve(size + 64);
    // A number from 0 to n - 1; n must be above 0.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // Whole pieces are added until the size is reached, so the result may run past size and can
    // end inside a sequence.
    while (s.size() < size) {
        switch (pick(8)) {
        case 0:
        case 1:
            // Keeps the low byte of each random number, so any value can come, ESC and NUL
            // included.
            for (int k = pick(40); k > 0; --k) s += char(rng());
            break;
        case 2:
        case 3: {
            s += "\x1b[";
            // One sequence in six starts with a private marker, an intermediate or a colon; the
            // literal has seven characters to match pick(7).
            if (pick(6) == 0) s += "?>= !$:"[pick(7)];
            for (int k = pick(5); k > 0; --k) {
                // A third of the parameters stay empty. One in four of the others is a full 32-bit
                // number, mostly far past 65535; as an int it may be negative, and its minus sign
                // then breaks the sequence.
                if (pick(3)) s += std::to_string(pick(4) ? pick(100) : int(rng()));
                if (k > 1) s += ';';
            }
            s += finals[pick(20)];
            break;
        }
        case 4:
            s += pick(2) ? "\x1b]" : "\x1bP";
            // Bytes from 0x20 to 0x79 only, so neither BEL nor ESC can end the string before its
            // terminator.
            for (int k = pick(30); k > 0; --k) s += char(' ' + pick(90));
            s += pick(2) ? "\x07" : "\x1b\\";
            break;
        case 5:
            // Up to 119 copies of one byte from 0x20 to 0xFF: long enough to cross column 80, with
            // no control among them.
            s += std::string(size_t(pick(120)), char(0x20 + pick(0xE0)));
            break;
        default:
            // Half of these go to row 25 first, where the line feed is certain to scroll.
            s += pick(2) ? "\n" : "\x1b[25;1H\n";
        }
    }
    return s;
}

bool in_grid(Pos p) { return p.row >= 1 && p.row <= screen::kRows && p.col >= 1 && p.col <= screen::kCols; }

TEST(ScreenModel, RandomBytesKeepTheGridAndDoNotDependOnChunking) {
    std::mt19937 rng(19950401);
    const std::string stream = random_stream(rng, 4u << 20);
    ScreenModel chunked;
    chunked.reset();
    size_t off = 0;
    while (off < stream.size()) {
        // From 1 to 4096 bytes, cut to what is left. It is never 0, so the loop moves on each
        // time. Cuts fall inside sequences too, which the model must carry over from one feed to
        // the next.
        const size_t n = std::min(stream.size() - off, size_t(1 + rng() % 4096));
        chunked.feed(std::string_view(stream).substr(off, n));
        off += n;
        // Checked after each chunk and fatal, so the byte that broke the grid lies within the last
        // chunk before the reported offset.
        ASSERT_TRUE(in_grid(chunked.cursor)) << "after byte " << off;
        ASSERT_TRUE(in_grid(chunked.saved)) << "after byte " << off;
    }
    ScreenModel whole;
    whole.reset();
    whole.feed(stream);
    EXPECT_EQ(std::memcmp(chunked.cells, whole.cells, sizeof whole.cells), 0);
    EXPECT_EQ(chunked.cursor, whole.cursor);
    EXPECT_EQ(chunked.saved, whole.saved);
    EXPECT_EQ(chunked.attr, whole.attr);
    EXPECT_EQ(chunked.scrolls, whole.scrolls);
    EXPECT_GT(whole.scrolls, 0);  // the stream did exercise scrolling
}

// The model's feed takes runs of glyphs and plain CSI sequences in one go; applying the table's
// actions byte by byte must give the same screen, however the bytes are split into calls.
void expect_same(const ScreenModel& a, const ScreenModel& b) {
    EXPECT_EQ(std::memcmp(a.cells, b.cells, sizeof a.cells), 0);
    EXPECT_EQ(a.cursor, b.cursor);
    EXPECT_EQ(a.saved, b.saved);
    EXPECT_EQ(a.attr, b.attr);
    EXPECT_EQ(a.scrolls, b.scrolls);
}

TEST(ScreenModel, FeedAgreesWithTheTableByteByByte) {
    std::mt19937 rng(19950415);
    std::string stream = random_stream(rng, 1u << 20);
    // The real Screens come after the random part, so they start from whatever state it left; the
    // line feed after each keeps them apart.
    for (std::string_view s : testsupport::all_screens()) stream.append(s).append("\n");
    // Parameter lists the random bytes seldom make: too many, too large, empty ones.
    for (int n : {15, 16, 17, 18, 40})
        stream += "\x1b[0m" + params_up_to(n) + "x\x1b[5;" + params_up_to(n).substr(2, 60) + "H";
    // Values around the parameter limit: 65535 is the largest kept, and 065536 is one past it.
    // Both lie outside the grid, so H clamps to 25;80, where the y after the first H also scrolls
    // the screen.
    stream += "\x1b[99999999;70000Hy\x1b[;;;1;;mz\x1b[;H\x1b[0065535;065536H";
    // The reference: it gets its actions through apply alone, from a parser of its own, and never
    // goes through feed's shortcuts.
    ScreenModel stepped;
    stepped.reset();
    Parser p;
    // Read as unsigned char so that bytes from 0x80 up reach step as 128 to 255 and not as
    // negative numbers.
    for (unsigned char b : stream)
        if (p.step(b)) stepped.apply(p.action());
    // Limits of 1, 2 and 3 bytes cut nearly every sequence apart, while 4096 leaves most whole.
    for (size_t most : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(4096), stream.size()}) {
        SCOPED_TRACE("calls of at most " + std::to_string(most) + " bytes");
        ScreenModel fed;
        fed.reset();
        for (size_t off = 0; off < stream.size();) {
            // The last limit takes the stream in a single call; the others draw a new length from
            // 1 to the limit each time.
            const size_t n = std::min(stream.size() - off, most == stream.size() ? most : size_t(1 + rng() % most));
            fed.feed(std::string_view(stream).substr(off, n));
            off += n;
        }
        expect_same(fed, stepped);
    }
}

TEST(Parser, FeedGivesTheTableActionsInRunsOrOneByOne) {
    std::mt19937 rng(19950422);
    const std::string stream = random_stream(rng, 1u << 18);
    std::string stepped, runs, single;
    Parser a, b, c;
    for (unsigned char x : stream)
        if (a.step(x)) stepped += describe(a.action()) + " ";
    b.feed(
        stream, [&](const char* p, const char* end) {  // a glyph or two at a time
            // Takes one glyph at an even offset in the stream and up to two at an odd one, never
            // past the end of the run. Stopping short of it checks that feed goes on from the
            // returned pointer and neither skips nor repeats a glyph.
            const char* const stop = std::min(Parser::run_end(p, end), p + 1 + (p - stream.data()) % 2);
            for (; p < stop; ++p) {
                // The kind is left at its default, which has to be Glyph for this text to match
                // the stepped one.
                Action act;
                act.byte = uint8_t(*p);
                runs += describe(act) + " ";
            }
            return stop;
        },
        [&](const Action& act) { runs += describe(act) + " "; });
    // With a single callback, glyphs arrive as actions one by one, like everything else.
    c.feed(stream, [&](const Action& act) { single += describe(act) + " "; });
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both very long strings on a
    // failure.
    EXPECT_TRUE(stepped == runs);
    EXPECT_TRUE(stepped == single);
}

}  // namespace
