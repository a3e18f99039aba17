#include "screen/glyph_encoding.h"

namespace screen {
using terminal::TermCaps;

namespace {

// For a PC font, glyph bytes go out as they are, but for control bytes a terminal would act on.
char raw_glyph(uint8_t ch) {
    if ((ch >= 0x20 && ch != 0x7F) || ch == 0x04 || ch == 0x0F || ch == 0x1F) return char(ch);
    return ch == 0 ? ' ' : '?';
}

}  // namespace

GlyphEncoding::GlyphEncoding(const TermCaps& caps) {
    for (int b = 0; b < 256; ++b) {
        char* g = glyphs_[b].bytes;
        char* end = g;
        if (caps.utf8) end = put_utf8(g, uint8_t(b));
        else *end++ = caps.eight_bit ? char(caps.charset[b]) : raw_glyph(uint8_t(b));
        g[3] = char(end - g);
        if (b >= 0x20 && b < 0x7F) ascii_as_is_ = ascii_as_is_ && g[3] == 1 && g[0] == char(b);
    }
}

}  // namespace screen
