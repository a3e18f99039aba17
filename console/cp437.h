// Code page 437: the byte <-> Unicode glyph table of the IBM PC character set.
#pragma once
#include <cstdint>
#include <string>

namespace console {

// The glyph a CP437 byte shows. 0x01-0x1F and 0x7F are the PC's pictographs (0x04 ♦, 0x0F ☼,
// 0x1F ▼); 0x00 is U+0000, a blank cell, so that the table stays one-to-one.
char32_t cp437_to_unicode(uint8_t b);

// The CP437 byte that shows this character, or -1 when it has none.
int unicode_to_cp437(char32_t c);

// The ASCII character that looks most like the glyph of b (a blank for 0x00).
char ascii_likeness(uint8_t b);

// Appends the UTF-8 form of the glyph of b (0x00, listed as U+0000, goes out as a space).
void append_utf8(std::string& out, uint8_t b);

// The same into a buffer with room for kMaxUtf8 bytes; returns the end of what it wrote.
constexpr int kMaxUtf8 = 3;
char* put_utf8(char* out, uint8_t b);

}  // namespace console
