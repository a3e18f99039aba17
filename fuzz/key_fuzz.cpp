// libFuzzer target: the key decoder, through its public interface only.
//
// Input: byte 0 sets the Escape delay (1-100 ms), byte 1 the erase character, the charset of
// typed characters (CP437, UTF-8 or an 8-bit one) and the link's round trip, byte 2 how the
// bytes are split; the rest is a list of arrivals, each a gap in ms since the one before, a
// length and that many bytes. Invariants:
//   - the same bytes at the same times give the same keys at the same arrivals, whether each
//     arrival is fed whole, byte by byte or in pieces of 1 to 7 bytes, and each key on the same
//     side of the device-attributes answers (what a read shows of it: before the latest answer
//     or after them all), with the same answers counted and the same Escape wait learned;
//   - the bytes it holds stay bounded (what it allocates less what it frees, counted by
//     operator new and delete, stays under 8 kB whatever the input);
//   - nothing is held once its wait has passed: when bytes are held there is a deadline in the
//     future, and from deadline to deadline everything held resolves within the longest wait
//     (a byte that came later than the others waits from its own arrival); after finish()
//     nothing is held.
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "keys/key_decoder.h"

namespace {

// Bytes the decoder allocates less what it frees while it runs (one decoder at a time).
bool g_counting = false;
long g_live = 0;

void check(bool ok) {
    if (!ok) std::abort();
}

struct Arrival {
    int64_t at;
    std::string_view bytes;
};

struct Key {
    uint8_t code;
    size_t arrival;  // the arrival after which it was taken (arrivals.size(): at the end)
    // How many answers came before it, as far as the read it came in shows: between these.
    int answers_from, answers_to;
    bool operator==(const Key& o) const { return code == o.code && arrival == o.arrival; }
};

// The same keys, each with a count of answers before it that both ways allow.
bool same_keys(const std::vector<Key>& a, const std::vector<Key>& b) {
    if (a != b) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::max(a[i].answers_from, b[i].answers_from) > std::min(a[i].answers_to, b[i].answers_to))
            return false;
    return true;
}

struct Decoded {
    std::vector<Key> keys;
    int answers, wait;
};

// Every key ready at now; then held bytes must have a deadline after now. The keys ready
// together came before the latest answer, or after all of them.
void take(keys::KeyDecoder& d, int64_t now, size_t arrival, std::vector<Key>& keys) {
    for (uint8_t code = 0;;) {
        const size_t before = d.before_answer();
        g_counting = true;
        const bool got = d.next(code, now);
        g_counting = false;
        if (!got) break;
        const int answers = d.answers();
        keys.push_back(before > 0 ? Key{code, arrival, 0, answers - 1} : Key{code, arrival, answers, answers});
    }
    check(d.before_answer() == 0);
    if (d.pending()) check(d.deadline() > now);
}

// What is held resolves as its deadlines come, all of it within the longest wait.
void check_resolves(const keys::KeyDecoder& d, int64_t now) {
    keys::KeyDecoder later = d;
    uint8_t code = 0;
    // The longest wait: a begun sequence's, a learned Escape delay, or the delay given (<= 100).
    const int64_t longest = std::max({keys::EscapeTiming::kSequenceWaitMs, keys::EscapeTiming::kMaxLearnedMs, 100});
    for (int64_t t = now; later.pending();) {
        const int64_t deadline = later.deadline();
        check(deadline > t && deadline <= now + longest);
        while (later.next(code, deadline)) {
        }
        t = deadline;
    }
}

// split 0: whole arrivals; 1: byte by byte; otherwise pieces of 1-7 bytes from a seed.
struct Setting {
    int delay;
    uint8_t erase;
    screen::Charset typed;
    int round_trip;
};

Decoded decode(const std::vector<Arrival>& arrivals, const Setting& set, int split, uint32_t seed, bool checks) {
    keys::KeyDecoder d(set.delay, set.erase);
    d.set_charset(set.typed);
    d.set_round_trip(set.round_trip);
    g_live = 0;
    std::vector<Key> keys;
    int64_t now = 0;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        now = arrivals[i].at;
        take(d, now, i, keys);  // what resolved while no byte came
        std::string_view rest = arrivals[i].bytes;
        while (!rest.empty()) {
            size_t n = rest.size();
            if (split == 1) n = 1;
            if (split > 1) {
                seed = seed * 1103515245u + 12345u;
                n = std::min<size_t>(rest.size(), 1 + (seed >> 16) % 7);
            }
            g_counting = true;
            d.feed(rest.substr(0, n), now);
            g_counting = false;
            rest.remove_prefix(n);
            take(d, now, i, keys);
            if (checks) check(g_live < 8192);
        }
        if (checks) check_resolves(d, now);
    }
    g_counting = true;
    d.finish();
    g_counting = false;
    take(d, now, arrivals.size(), keys);
    check(!d.pending());
    return {keys, d.answers(), d.delay_ms()};
}

}  // namespace

// Every form of new and delete goes through these two, so that each allocation is freed the
// way it was made (the fuzzer's own nothrow news among them).
void* counted_new(size_t n) noexcept {
    void* p = std::malloc(n ? n : 1);
    if (p && g_counting) g_live += long(malloc_usable_size(p));
    return p;
}

void counted_delete(void* p) noexcept {
    if (p && g_counting) g_live -= long(malloc_usable_size(p));
    std::free(p);
}

void* operator new(size_t n) {
    if (void* p = counted_new(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return counted_new(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return counted_new(n); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, size_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t erases[4] = {0x7F, 0x08, 0x15, data[1]};
    Setting set{1 + data[0] % 100, erases[data[1] % 4], {}, (data[1] >> 4) * 20 - 1};
    set.typed.kind = screen::Charset::Kind((data[1] >> 2) % 3);
    for (int b = 0; b < 256; ++b)  // an 8-bit charset: a byte for every other glyph from 0xA0
        set.typed.bytes[b] = uint8_t(b >= 0x80 && b % 2 ? 0xA0 + (b - 0x80) / 2 * 3 % 0x60 : '?');
    const uint32_t seed = data[2];
    std::vector<Arrival> arrivals;
    int64_t at = 0;
    for (size_t i = 3; i + 1 < size;) {
        at += data[i];
        const size_t len = std::min<size_t>(data[i + 1], size - i - 2);
        arrivals.push_back({at, std::string_view(reinterpret_cast<const char*>(data + i + 2), len)});
        i += 2 + len;
    }
    const Decoded whole = decode(arrivals, set, 0, seed, true);
    for (int split : {1, 2}) {
        const Decoded pieces = decode(arrivals, set, split, seed, true);
        check(same_keys(pieces.keys, whole.keys));
        check(pieces.answers == whole.answers && pieces.wait == whole.wait);
    }
    return 0;
}
