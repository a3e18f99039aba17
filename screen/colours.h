// The terminal's colours kept in step with a cell attribute: SGR sequences that give both colours
// explicitly, grey on black too (16 colours as 30-37/90-97 and 40-47, or the exact VGA palette as
// 24-bit colour), so that the magazine looks the same on a light and on a dark terminal theme;
// only the changed parts once the terminal's attribute is known. The terminal's own default
// colours are only where the picture leaves the terminal (TerminalView::give_back_bytes).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "screen/output_buffer.h"
#include "terminal/term_caps.h"

namespace screen {
using terminal::TermCaps;

class Colours {
public:
    static constexpr int kUnknown = -1;  // anything may be in force (or the defaults): SGR 0 first

    // Writes to out.
    Colours(const TermCaps& caps, OutputBuffer& out);

    // The terminal's attribute becomes a.
    void set(uint8_t a) {
        if (pen_ == a) return;
        const uint32_t key = uint32_t(pen_ + 1) << 8 | a;
        const Memo& m = memo_[(key * 0x9E3779B1u) >> (32 - kMemoBits)];
        if (m.key != key) return put(a);
        char* const o = out_.room(kMaxSgr);
        std::memcpy(o, m.bytes, sizeof m.bytes);
        out_.commit(o + m.size);
        pen_ = a;
    }
    int pen() const { return pen_; }           // the attribute in force, or kUnknown / kDefault
    void assume(int pen) { pen_ = pen; }       // what bytes written elsewhere left in force
    static constexpr size_t kMaxSgr = 8 + 2 * 16;  // the longest set() writes

private:
    void put(uint8_t a);  // a change not yet remembered
    char* put_sgr(char* o, uint8_t a) const;

    // The SGR parameters that give each foreground and background colour.
    struct ColourCode {
        char bytes[16];  // "38;2;255;255;255" at the longest
        uint8_t size;
    };
    ColourCode fg_[16], bg_[8];
    // Changes of attribute already written, by the attribute before (+2) and after; pictures go
    // back and forth between a few pairs of colours. The longest true-colour ones are not kept.
    struct Memo {
        uint32_t key = ~0u;
        uint8_t size = 0;
        char bytes[27];
    };
    static_assert(sizeof(Memo::bytes) <= kMaxSgr);
    static constexpr int kMemoBits = 7;
    Memo memo_[1 << kMemoBits];
    OutputBuffer& out_;
    int pen_ = kUnknown;
};

}  // namespace screen
