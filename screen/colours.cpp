#include "screen/colours.h"

#include <cstring>

#include "screen/numbers.h"
#include "screen/screen.h"

namespace screen {
using terminal::TermCaps;

namespace {

// The VGA text-mode palette (brown 0xAA5500 for colour 6), used with true colour.
constexpr uint32_t kVga[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

}  // namespace

Colours::Colours(const TermCaps& caps, OutputBuffer& out) : out_(out) {
    // The SGR parameters of each colour: 30-37 and 90-97 (40-47), or 38;2;r;g;b (48;2;r;g;b).
    auto code = [&caps](int base, int c) {
        Seq s;
        if (caps.truecolor) {
            s.num(base + 8).add(";2");
            for (int shift : {16, 8, 0}) s.add(";").num(int(kVga[c] >> shift & 0xFF));
        } else {
            s.num((c & 8 ? base + 60 : base) + kPcAnsiColour[c & 7]);
        }
        ColourCode k{};
        std::memcpy(k.bytes, s.b, size_t(s.n));
        k.size = uint8_t(s.n);
        return k;
    };
    for (int c = 0; c < 16; ++c) fg_[c] = code(30, c);
    for (int c = 0; c < 8; ++c) bg_[c] = code(40, c);
}

void Colours::put(uint8_t a) {
    const uint32_t key = uint32_t(pen_ + 1) << 8 | a;
    Memo& m = memo_[(key * 0x9E3779B1u) >> (32 - kMemoBits)];
    char* const o = out_.room(kMaxSgr);
    char* const e = put_sgr(o, a);
    if (size_t(e - o) <= sizeof m.bytes) {
        m.key = key;
        m.size = uint8_t(e - o);
        std::memcpy(m.bytes, o, m.size);
    }
    out_.commit(e);
    pen_ = a;
}

// Every attribute with explicit colours, 0x07 too (the terminal's default colours may be dark on
// light): after SGR 0 both colours; otherwise what differs.
char* Colours::put_sgr(char* o, uint8_t a) const {
    const bool full = pen_ == kUnknown;
    const int diff = full ? 0x7F | (a & 0x80) : (a ^ pen_);
    *o++ = '\x1b';
    *o++ = '[';
    const char* const params = o;
    if (pen_ == kUnknown) *o++ = '0';
    if (diff & 0x80) {
        if (o != params) *o++ = ';';
        if (!(a & 0x80)) *o++ = '2';
        *o++ = '5';
    }
    auto colour = [&o, params](const ColourCode& c) {
        if (o != params) *o++ = ';';
        std::memcpy(o, c.bytes, sizeof c.bytes);
        o += c.size;
    };
    if (diff & 0x0F) colour(fg_[a & 0x0F]);
    if (diff & 0x70) colour(bg_[(a >> 4) & 7]);
    *o++ = 'm';
    return o;
}

}  // namespace screen
