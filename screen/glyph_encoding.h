// Each CP437 byte as the terminal's charset shows it: UTF-8, an 8-bit charset, or the byte itself
// for a PC font (but for control bytes a terminal would act on).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "screen/cp437.h"
#include "screen/screen.h"
#include "terminal/term_caps.h"

namespace screen {
using terminal::TermCaps;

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

// Glyphs sixteen at a time from k, then eight, for as long as they are plain ASCII (0x20-0x7E),
// which every charset here shows as itself and which holds no byte that ends a run: into the
// cells (in attr) and out at o. Moves k on; the end of what it wrote.
[[gnu::always_inline]] inline char* copy_ascii(char* o, Cell* cell, const char* p, size_t n, uint8_t attr, size_t& k) {
    using Bytes = uint8_t __attribute__((vector_size(16)));
    static_assert(sizeof(Cell) == 2);
    const Bytes attrs = Bytes{} + attr;
    // A high bit in each of the bytes below 0x20 or above 0x7E: the first eight in [0], the rest in [1].
    auto outside = [](Bytes w) {
        const auto out = Bytes(w - 0x20) > 0x5E;
        uint64_t halves[2];
        std::memcpy(halves, &out, sizeof halves);
        return std::to_array(halves);
    };
    // Each byte with the attribute after it: the cells as they lie in memory.
    auto first_cells = [&attrs](Bytes w) {
        return __builtin_shufflevector(w, attrs, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    };
    for (; n - k >= 16; k += 16, o += 16) {
        Bytes w;
        std::memcpy(&w, p + k, sizeof w);
        if (const auto out = outside(w); out[0] | out[1]) break;
        const Bytes lo = first_cells(w);
        const Bytes hi =
            __builtin_shufflevector(w, attrs, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        std::memcpy(static_cast<void*>(cell + k), &lo, sizeof lo);
        std::memcpy(static_cast<void*>(cell + k + 8), &hi, sizeof hi);
        std::memcpy(o, &w, sizeof w);
    }
    if (n - k >= 8) {
        Bytes w{};
        std::memcpy(&w, p + k, 8);
        if (outside(w)[0] == 0) {
            const Bytes lo = first_cells(w);
            std::memcpy(static_cast<void*>(cell + k), &lo, sizeof lo);
            std::memcpy(o, &w, 8);
            k += 8;
            o += 8;
        }
    }
    return o;
}

}  // namespace screen
