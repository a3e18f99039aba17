// Each CP437 byte as the terminal's charset shows it: UTF-8, an 8-bit charset, or the byte itself
// for a PC font (but for control bytes a terminal would act on).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "screen/cp437.h"
#include "screen/screen.h"
#include "terminal/term_caps.h"

namespace console {

class GlyphEncoding {
public:
    explicit GlyphEncoding(const TermCaps& caps);

    // Writes the glyph of ch (at most kMaxUtf8 bytes) at o, with room for one byte more; the end.
    char* encode(char* o, uint8_t ch) const {
        const Glyph& g = glyphs_[ch];
        std::memcpy(o, g.bytes, 4);
        return o + uint8_t(g.bytes[3]);
    }
    size_t size(uint8_t ch) const { return uint8_t(glyphs_[ch].bytes[3]); }
    bool ascii_as_is() const { return ascii_as_is_; }  // 0x20-0x7E go out as they are

private:
    struct Glyph {
        char bytes[4];  // up to three bytes, their count last
    };
    Glyph glyphs_[256];
    bool ascii_as_is_ = true;
};

// Glyphs eight at a time from k for as long as they are plain ASCII (0x20-0x7E), which every
// charset here shows as itself and which holds no byte that ends a run: into the cells (in attr)
// and out at o. Moves k on; the end of what it wrote.
[[gnu::always_inline]] inline char* copy_ascii(char* o, Cell* cell, const char* p, size_t n, uint8_t attr, size_t& k) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
        const uint64_t attrs = uint64_t(attr) * 0x0100010001000100u;
        // Four bytes as four cells: each byte low, the attribute high.
        auto cells = [attrs](uint64_t x) {
            x = (x | x << 16) & 0x0000FFFF0000FFFFu;
            return ((x | x << 8) & 0x00FF00FF00FF00FFu) | attrs;
        };
        for (; n - k >= 8; k += 8, o += 8) {
            uint64_t w;
            std::memcpy(&w, p + k, sizeof w);
            if (((w | (w - ones * 0x20) | (w + ones)) & highs) != 0) break;
            const uint64_t lo = cells(w & 0xFFFFFFFFu), hi = cells(w >> 32);
            std::memcpy(static_cast<void*>(cell + k), &lo, sizeof lo);
            std::memcpy(static_cast<void*>(cell + k + 4), &hi, sizeof hi);
            std::memcpy(o, &w, sizeof w);
        }
    }
    return o;
}

}  // namespace console
