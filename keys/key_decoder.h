// Turns the bytes a terminal sends into the reader's key codes. Function and cursor-pad keys
// become 0 followed by their PC scan code, every other escape sequence vanishes whole, and a
// lone Escape is told from the start of a sequence by when the next byte arrived: how long each
// byte may take is EscapeTiming's to say. No I/O: the caller passes each byte's arrival time and
// the current time, in milliseconds.
//
// A timed-out Escape whose tail ("[" or "O") follows within the tail window has the rest
// decoded as the key it begins (never as letters), and the timing learns the split (a
// device-attributes answer between them does not count). An overlong sequence is dropped to its
// final byte, or until a pause of the sequence wait. A device-attributes answer that arrives
// inside a held key is taken out of it, the key kept whole.
//
// Typed characters beyond ASCII come in the terminal's charset (set_charset): each becomes its
// CP437 code, or nothing when CP437 has none; malformed UTF-8 gives nothing.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "screen/cp437.h"
#include "keys/escape_timing.h"
#include "keys/fifo.h"
#include "keys/keys.h"

namespace keys {
using screen::Charset;

// Scan codes of the other keys that have one; the reader ignores them.
namespace scan {
constexpr uint8_t F3 = 0x3D, F4 = 0x3E, F5 = 0x3F, F6 = 0x40, F7 = 0x41, F8 = 0x42, F9 = 0x43,
                  F10 = 0x44, F11 = 0x85, F12 = 0x86;
constexpr uint8_t Up = 0x48, Left = 0x4B, Right = 0x4D, Down = 0x50, Insert = 0x52,
                  Delete = 0x53;
}  // namespace scan

class KeyDecoder {
public:
    static constexpr int kDefaultDelayMs = EscapeTiming::kDefaultMs;
    // Longest escape sequence held; a longer one is given up.
    static constexpr size_t kMaxSequence = 64;

    // delay_ms: how long an Escape waits for the rest of a sequence (at least 1 ms is used).
    // erase: the terminal's erase character; it and DEL (0x7F) arrive as Backspace 0x08. Only
    // control characters other than Tab, LF, CR and ESC are taken as an erase character.
    explicit KeyDecoder(int delay_ms = kDefaultDelayMs, uint8_t erase = 0x7F);

    // The charset typed characters arrive in; CP437 (bytes as they come) until set.
    void set_charset(const Charset& typed);
    // The link's round trip in ms, as measured by the caller (-1: unknown); the latest counts.
    void set_round_trip(int ms) { timing_.set_round_trip(ms); }

    // Bytes that arrived at now_ms.
    void feed(std::string_view bytes, int64_t now_ms);
    // The next key code ready at now_ms.
    bool next(uint8_t& code, int64_t now_ms);
    // Resolves held bytes whose delay has run out by now_ms (next does this too).
    void advance(int64_t now_ms);
    // Input has ended: held bytes resolve now, as if their delay had run out.
    void finish();

    bool ready() const { return !out_.empty(); }                    // codes ready
    bool pending() const { return ready() || !held_.empty(); }      // codes or bytes held
    // When the held bytes resolve (the last one's arrival plus the delay), or -1.
    int64_t deadline() const;
    int delay_ms() const { return timing_.escape_wait(); }  // the Escape wait now
    // Device-attributes answers (ESC [ ? ... c) seen so far; they give no codes.
    int answers() const { return answers_; }
    // How many of the codes ready came before the latest answer: those after it were typed
    // once the terminal had shown all that was written before the question (a key that the
    // answer came in the middle of counts as after it: it is still coming when the answer is).
    size_t before_answer() const { return before_answer_; }

private:
    // One decision: `used` bytes taken (0: more bytes needed), up to two codes given.
    struct Step {
        size_t used = 0;
        uint8_t codes[2] = {};
        int count = 0;
        bool sequence = false;  // a whole escape sequence (decoded or swallowed)
        bool overlong = false;  // given up for length: drop the rest up to its final byte
        bool answer = false;    // a device-attributes answer
        // More bytes needed, but only until this time: then late_used bytes give late_key.
        int64_t until = -1;
        size_t late_used = 0;
        uint8_t late_key = 0;
    };
    static Step code(uint8_t c) { return {1, {c, 0}, 1, false}; }
    static Step key(size_t used, uint8_t sc) { return {used, {0, sc}, 2, true}; }
    static Step keypad(size_t used, uint8_t c) { return {used, {c, 0}, 1, true}; }  // a sequence for a character
    static Step swallow(size_t used) { return {used, {}, 0, true}; }
    static Step too_long(size_t used) { return {used, {}, 0, true, true}; }
    static Step drop(size_t used) { return {used, {}, 0, false}; }  // typed bytes that give nothing

    void decode(int64_t now_ms, bool ended);
    bool decode_held(int64_t now_ms, bool ended);
    size_t window() const;
    int wait_before(size_t i) const;
    void open_tail();
    void take_out_answers();
    uint8_t at(size_t i) const { return held_[i]; }
    Step parse(size_t end) const;
    Step parse_text(size_t end) const;
    bool multibyte(uint8_t b) const { return typed_ == Charset::Kind::Utf8 && b >= 0x80; }
    Step parse_escape(size_t pos, size_t end) const;
    Step parse_csi(size_t pos, size_t end) const;
    Step parse_ss3(size_t pos, size_t end) const;
    Step give_up(size_t pos, size_t stop) const;
    Step broken_off(size_t pos, size_t i, size_t end) const;
    enum class Mouse { No, Maybe, Yes };
    Mouse mouse_report(size_t from, size_t end) const;
    int first_number(size_t from, size_t to) const;
    bool all_digits(size_t from, size_t to) const;
    void take(const Step& step);
    bool skip_overlong();

    EscapeTiming timing_;
    uint8_t erase_;
    Charset::Kind typed_ = Charset::Kind::Cp437;
    std::array<uint8_t, 128> high_{};  // an 8-bit charset's bytes 0x80-0xFF as CP437 (0: none)
    bool raw_next_ = false;         // the byte after a 0 goes out unchanged
    bool skipping_ = false;         // inside the rest of an overlong sequence
    int64_t last_taken_ = 0;        // arrival of the last byte taken
    // held_[0] stands for a timed-out Escape, before its tail: how long before the tail it came.
    std::optional<int64_t> stand_in_;
    int answers_ = 0;
    size_t before_answer_ = 0;      // of out_, the codes before the latest answer
    Fifo<uint8_t> held_;      // bytes not yet decoded
    Fifo<int64_t> arrived_;   // arrival time of each held byte
    Fifo<uint8_t> out_;       // decoded codes not yet taken
};

}  // namespace keys
