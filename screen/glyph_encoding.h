// Each CP437 byte as the terminal's charset shows it: UTF-8, an 8-bit charset, or the byte itself
// for a PC font (but for control bytes a terminal would act on).
#pragma once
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

// Glyphs sixteen at a time from k for as long as they are plain ASCII (0x20-0x7E), which every
// charset here shows as itself and which holds no byte that ends a run: into the cells (in attr)
// and out at o. Moves k on; the end of what it wrote.
[[gnu::always_inline]] inline char* copy_ascii(char* o, Cell* cell, const char* p, size_t n, uint8_t attr, size_t& k) {
    using Bytes = uint8_t __attribute__((vector_size(16)));
    static_assert(sizeof(Cell) == 2);
    const Bytes attrs = Bytes{} + attr;
    for (; n - k >= 16; k += 16, o += 16) {
        Bytes w;
        std::memcpy(&w, p + k, sizeof w);
        const auto outside = Bytes(w - 0x20) > 0x5E;  // below 0x20 or above 0x7E
        uint64_t halves[2];
        std::memcpy(halves, &outside, sizeof halves);
        if (halves[0] | halves[1]) break;
        // Each byte with the attribute after it: the cells as they lie in memory.
        const Bytes lo = __builtin_shufflevector(w, attrs, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Bytes hi =
            __builtin_shufflevector(w, attrs, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        std::memcpy(static_cast<void*>(cell + k), &lo, sizeof lo);
        std::memcpy(static_cast<void*>(cell + k + 8), &hi, sizeof hi);
        std::memcpy(o, &w, sizeof w);
    }
    return o;
}

}  // namespace console
