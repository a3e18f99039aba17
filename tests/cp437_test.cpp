// The CP437 table against the code chart, its inverse and its UTF-8 form.
#include "screen/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>

namespace {

using screen::append_utf8;
using screen::cp437_to_unicode;
using screen::unicode_to_cp437;

// The chart is a sample, so a byte missing from it, such as 0x09, is checked by the whole-range
// tests below and not here.
struct ChartEntry {
    uint8_t byte;
    char32_t glyph;
};

// Entries read off the IBM PC code page 437 chart, across every part of it.
constexpr ChartEntry kChart[] = {
    {0x01, U'☺'}, {0x02, U'☻'}, {0x03, U'♥'}, {0x04, U'♦'}, {0x05, U'♣'}, {0x06, U'♠'},
    {0x07, U'•'}, {0x08, U'◘'}, {0x0A, U'◙'}, {0x0D, U'♪'}, {0x0F, U'☼'}, {0x10, U'►'},
    {0x11, U'◄'}, {0x13, U'‼'}, {0x14, U'¶'}, {0x15, U'§'}, {0x18, U'↑'}, {0x1A, U'→'},
    {0x1B, U'←'}, {0x1C, U'∟'}, {0x1E, U'▲'}, {0x1F, U'▼'}, {0x20, U' '}, {0x41, U'A'},
    {0x7E, U'~'}, {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x81, U'ü'}, {0x8E, U'Ä'}, {0x94, U'ö'},
    {0x9B, U'¢'}, {0x9E, U'₧'}, {0x9F, U'ƒ'}, {0xA0, U'á'}, {0xA8, U'¿'}, {0xA9, U'⌐'},
    {0xAB, U'½'}, {0xAE, U'«'}, {0xAF, U'»'}, {0xB0, U'░'}, {0xB1, U'▒'}, {0xB2, U'▓'},
    {0xB3, U'│'}, {0xB4, U'┤'}, {0xBA, U'║'}, {0xBB, U'╗'}, {0xBC, U'╝'}, {0xBF, U'┐'},
    {0xC0, U'└'}, {0xC1, U'┴'}, {0xC2, U'┬'}, {0xC3, U'├'}, {0xC4, U'─'}, {0xC5, U'┼'},
    {0xC8, U'╚'}, {0xC9, U'╔'}, {0xCD, U'═'}, {0xCE, U'╬'}, {0xD5, U'╒'}, {0xD6, U'╓'},
    {0xD9, U'┘'}, {0xDA, U'┌'}, {0xDB, U'█'}, {0xDC, U'▄'}, {0xDD, U'▌'}, {0xDE, U'▐'},
    {0xDF, U'▀'}, {0xE0, U'α'}, {0xE1, U'ß'}, {0xE2, U'Γ'}, {0xE3, U'π'}, {0xE4, U'Σ'},
    {0xE6, U'µ'}, {0xE8, U'Φ'}, {0xEA, U'Ω'}, {0xEC, U'∞'}, {0xF0, U'≡'}, {0xF1, U'±'},
    {0xF4, U'⌠'}, {0xF5, U'⌡'}, {0xF8, U'°'}, {0xF9, U'∙'}, {0xFA, U'·'}, {0xFB, U'√'},
    {0xFC, U'ⁿ'}, {0xFD, U'²'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
};

TEST(Cp437, MatchesTheCodeChart) {
    for (const auto& e : kChart)
        EXPECT_EQ(cp437_to_unicode(e.byte), e.glyph) << "byte 0x" << std::hex << int(e.byte);
}

// glibc's own IBM437 converter is an independent source for 0x20-0x7E and 0x80-0xFF (it
// reads 0x00-0x1F and 0x7F as control codes, not as the PC's pictographs).
TEST(Cp437, AgreesWithTheSystemConverterOutsideTheControlRange) {
    // UTF-32LE comes without a byte order mark, so on a little-endian machine the four bytes
    // written for one character are the char32_t itself.
    iconv_t cd = iconv_open("UTF-32LE", "IBM437");
    if (cd == iconv_t(-1)) GTEST_SKIP() << "no IBM437 converter on this system";
    for (int b = 0x20; b <= 0xFF; ++b) {
        if (b == 0x7F) continue;
        char in = char(b);
        // iconv moves both pointers and counts both sizes down, so each byte starts with fresh
        // ones. Room for exactly one char32_t is enough, as one CP437 byte gives one code point.
        char32_t out = 0;
        char* ip = &in;
        char* op = reinterpret_cast<char*>(&out);
        size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << b;
        EXPECT_EQ(cp437_to_unicode(uint8_t(b)), out) << "byte 0x" << std::hex << b;
    }
    iconv_close(cd);
}

// insert().second is false when the glyph was already there. Since 0x20 maps to U+0020, byte 0x00
// must have another entry in the table, although its UTF-8 form is also a space.
TEST(Cp437, EveryByteRoundTripsAndNoTwoShareAGlyph) {
    std::set<char32_t> seen;
    for (int b = 0; b < 256; ++b) {
        const char32_t g = cp437_to_unicode(uint8_t(b));
        EXPECT_TRUE(seen.insert(g).second) << "byte " << b << " repeats a glyph";
        EXPECT_EQ(unicode_to_cp437(g), b);
    }
}

TEST(Cp437, CharactersOutsideTheCodePageHaveNoByte) {
    // The values include U+0100, whose low byte is zero and would pass for byte 0 if the lookup
    // cut its argument to eight bits, and 0x110000, one past the last Unicode code point.
    for (char32_t c : {U'€', U'ł', U'\u2028', U'\u0100', U'🙂', U'\U0010FFFF', char32_t(0x110000)})
        EXPECT_EQ(unicode_to_cp437(c), -1) << uint32_t(c);
}

TEST(Cp437, Utf8FormOfEachByte) {
    struct Case {
        uint8_t byte;
        std::string utf8;
    };
    const Case cases[] = {
        {0x00, " "},            {0x20, " "},       {0x41, "A"},      {0x7E, "~"},
        {0x04, "\u2666"},       {0x0F, "\u263C"},  {0x1F, "\u25BC"}, {0x7F, "\u2302"},
        {0x80, "\xC3\x87"},     {0xC4, "\xE2\x94\x80"},             {0xDB, "\xE2\x96\x88"},
        {0xE1, "\xC3\x9F"},     {0xFF, "\xC2\xA0"},
    };
    for (const auto& c : cases) {
        // The leading "<" shows that append_utf8 adds to the string and keeps what was there.
        std::string out = "<";
        append_utf8(out, c.byte);
        EXPECT_EQ(out, "<" + c.utf8) << "byte 0x" << std::hex << int(c.byte);
    }
}

// Decoding the UTF-8 of every byte gives the table's code point back.
TEST(Cp437, Utf8DecodesToTheTableEntry) {
    // Starts at 1 because byte 0x00 is written as a space and so does not decode to its own table
    // entry.
    for (int b = 1; b < 256; ++b) {
        std::string s;
        append_utf8(s, uint8_t(b));
        const auto u = reinterpret_cast<const unsigned char*>(s.data());
        char32_t c = 0;
        if (s.size() == 1) c = u[0];
        else if (s.size() == 2) c = char32_t(u[0] & 0x1F) << 6 | (u[1] & 0x3F);
        else c = char32_t(u[0] & 0x0F) << 12 | char32_t(u[1] & 0x3F) << 6 | (u[2] & 0x3F);
        EXPECT_EQ(c, cp437_to_unicode(uint8_t(b))) << b;
        // Checks for the shortest form: an overlong encoding would decode to the same code point
        // and pass the line above.
        EXPECT_EQ(s.size(), c < 0x80 ? 1u : c < 0x800 ? 2u : 3u);
    }
}

}  // namespace
