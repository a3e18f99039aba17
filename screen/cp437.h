// Code page 437: the byte <-> Unicode glyph table of the IBM PC character set.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace screen {

// The glyph a CP437 byte shows. 0x01-0x1F and 0x7F are the PC's pictographs (0x04 ♦, 0x0F ☼,
// 0x1F ▼); 0x00 is U+0000, a blank cell, so that the table stays one-to-one.
char32_t cp437_to_unicode(uint8_t b);

// The CP437 byte that shows this character, or -1 when it has none.
int unicode_to_cp437(char32_t c);

// The key code a PC keyboard gives for a typed character beyond ASCII: its CP437 byte, from
// 0x80 up, or -1 when CP437 has none (the pictographs below 0x80 are control codes there).
int cp437_key(char32_t c);

// The length of the UTF-8 sequence that byte b begins: 1 for ASCII, 0 for a byte that begins
// none (a continuation byte, C0, C1, F5-FF).
int utf8_length(uint8_t b);

// How text beyond ASCII is spelt on the other side of the program (a terminal, the names of
// files): CP437 itself, UTF-8, or an 8-bit charset in which CP437 byte b shows as bytes[b] (its
// ASCII likeness where the charset lacks it; never 0x80-0x9F).
struct Charset {
    enum class Kind { Cp437, Utf8, EightBit };
    Kind kind = Kind::Utf8;
    std::array<uint8_t, 256> bytes{};
};

// The ASCII character that looks most like the glyph of b (a blank for 0x00).
char ascii_likeness(uint8_t b);

// Appends the UTF-8 form of the glyph of b (0x00, listed as U+0000, goes out as a space).
void append_utf8(std::string& out, uint8_t b);

// The same into a buffer with room for kMaxUtf8 bytes; returns the end of what it wrote.
constexpr int kMaxUtf8 = 3;
char* put_utf8(char* out, uint8_t b);

}  // namespace screen
