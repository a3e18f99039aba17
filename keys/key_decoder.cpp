#include "keys/key_decoder.h"

#include <algorithm>

namespace keys {
using screen::Charset;
using screen::cp437_key;
using screen::utf8_length;

namespace {

constexpr uint8_t kEsc = 0x1B, kDel = 0x7F, kBackspace = 0x08, kCarriageReturn = 0x0D;

bool is_param(uint8_t b) { return b >= 0x30 && b <= 0x3F; }         // digits ; : < = > ?
bool is_intermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }  // space ! " # $ ...
bool is_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

// ESC [ n ~ and rxvt's ESC [ n ^ / @ / $ (control, control-shift, shift): VT220 key numbers.
uint8_t numbered_key(int n) {
    switch (n) {
    case 1: case 7: return scan::Home;
    case 2: return scan::Insert;
    case 3: return scan::Delete;
    case 4: case 8: return scan::End;
    case 5: return scan::PgUp;
    case 6: return scan::PgDn;
    case 11: return scan::F1;
    case 12: return scan::F2;
    case 13: return scan::F3;
    case 14: return scan::F4;
    case 15: return scan::F5;
    case 17: return scan::F6;
    case 18: return scan::F7;
    case 19: return scan::F8;
    case 20: return scan::F9;
    case 21: return scan::F10;
    case 23: return scan::F11;
    case 24: return scan::F12;
    default: return 0;
    }
}

// Final letters of ESC [ and ESC O; the lower-case arrows are rxvt's shifted and control forms.
uint8_t lettered_key(uint8_t f) {
    switch (f) {
    case 'A': case 'a': return scan::Up;
    case 'B': case 'b': return scan::Down;
    case 'C': case 'c': return scan::Right;
    case 'D': case 'd': return scan::Left;
    case 'H': return scan::Home;
    case 'F': return scan::End;
    case 'P': return scan::F1;
    case 'Q': return scan::F2;
    case 'R': return scan::F3;
    case 'S': return scan::F4;
    default: return 0;
    }
}

// Final letters of ESC [ with no parameters: the cursor pad of every terminal and the keys of
// PuTTY's SCO mode (F1-F12 as M to X, PgUp I, PgDn G, Insert L). ESC [ M is also the start of
// an X10 mouse report, which the reader never asks for: see parse_csi.
uint8_t bare_key(uint8_t f) {
    static constexpr uint8_t sco_function[] = {scan::F1, scan::F2, scan::F3,  scan::F4,
                                               scan::F5, scan::F6, scan::F7,  scan::F8,
                                               scan::F9, scan::F10, scan::F11, scan::F12};
    if (f >= 'M' && f <= 'X') return sco_function[f - 'M'];
    if (f == 'I') return scan::PgUp;
    if (f == 'G') return scan::PgDn;
    if (f == 'L') return scan::Insert;
    return lettered_key(f);
}

// The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
uint8_t linux_function_key(uint8_t f) {
    static constexpr uint8_t keys[] = {scan::F1, scan::F2, scan::F3, scan::F4, scan::F5};
    return f >= 'A' && f <= 'E' ? keys[f - 'A'] : 0;
}

// ESC O from the numeric keypad in application mode: the character on the key.
uint8_t keypad_char(uint8_t f) {
    if (f == 'M') return kCarriageReturn;
    if (f == 'X') return '=';
    if (f >= 'j' && f <= 'y') return static_cast<uint8_t>("*+,-./0123456789"[f - 'j']);
    return 0;
}

bool usable_erase(uint8_t e) {
    if (e == kDel) return true;
    return e >= 0x01 && e < 0x20 && e != '\t' && e != '\n' && e != '\r' && e != kEsc;
}

}  // namespace

KeyDecoder::KeyDecoder(int delay_ms, uint8_t erase)
    : timing_(delay_ms), erase_(usable_erase(erase) ? erase : kDel) {}

void KeyDecoder::set_charset(const Charset& typed) {
    typed_ = typed.kind;
    high_.fill(0);
    if (typed_ != Charset::Kind::EightBit) return;
    for (int b = 0x80; b <= 0xFF; ++b)  // the charset's own bytes for CP437's glyphs from 0x80
        if (const uint8_t shown = typed.bytes[b]; shown >= 0xA0) high_[shown - 0x80] = uint8_t(b);
}

void KeyDecoder::feed(std::string_view bytes, int64_t now_ms) {
    for (char b : bytes) {
        const uint8_t c = static_cast<uint8_t>(b);
        if (held_.empty() && !raw_next_ && !skipping_ && !timing_.tail_open() && c != kEsc && c != 0 &&
            (c < 0x80 || typed_ == Charset::Kind::Cp437)) {
            // A key of its own, as decode would find it: no sequence or character is open.
            out_.push_back(c == kDel || c == erase_ ? kBackspace : c);
            last_taken_ = now_ms;
            continue;
        }
        held_.push_back(c);
        arrived_.push_back(now_ms);
    }
    decode(now_ms, false);
}

// A device-attributes answer that came in the middle of a held sequence, as when a multiplexer
// answers while the link still brings a key's tail: counted and taken out, the key kept whole.
// It must come while the sequence still waits for its next byte (while it is still coming,
// the sequence waits for it too: see broken_off).
void KeyDecoder::take_out_answers() {
    while (at(0) == kEsc) {
        size_t i = 1;
        while (i < held_.size() && at(i) != kEsc) ++i;
        if (i == held_.size()) return;  // no second Escape: nothing inside
        const size_t span = window();
        if (i >= span || parse(i).used != 0) return;
        size_t j = i + 1;
        if (j + 1 >= held_.size() || at(j) != '[' || at(j + 1) != '?') return;
        for (j += 2; j < held_.size() && is_param(at(j));) ++j;
        // Whole, and within the bytes the held sequence may span: fed a byte at a time, the
        // sequence is given up at that bound before a longer answer could end.
        if (j >= span || at(j) != 'c') return;
        held_.erase(i, j + 1);
        arrived_.erase(i, j + 1);
        ++answers_;
        before_answer_ = out_.size();
    }
}

bool KeyDecoder::next(uint8_t& code, int64_t now_ms) {
    decode(now_ms, false);
    if (out_.empty()) return false;
    code = out_.front();
    out_.pop_front();
    if (before_answer_ > 0) --before_answer_;
    return true;
}

void KeyDecoder::advance(int64_t now_ms) { decode(now_ms, false); }

void KeyDecoder::finish() { decode(0, true); }

int64_t KeyDecoder::deadline() const {
    // After each decode only one unfinished sequence, without gaps, is held.
    if (held_.empty()) return -1;
    if (at(0) == kEsc) {
        const Step s = parse(window());
        if (s.used == 0 && s.until >= 0) return s.until;
    }
    return arrived_.back() + wait_before(held_.size());
}

void KeyDecoder::decode(int64_t now_ms, bool ended) {
    while (!held_.empty()) {
        if (timing_.tail_open()) open_tail();
        if (!raw_next_) take_out_answers();  // a scan code that is ESC begins no sequence
        if (skipping_ && skip_overlong()) continue;
        if (raw_next_ || at(0) == 0) {  // 0 + scan code pairs go out as they came
            raw_next_ = !raw_next_;
            take(code(at(0)));
            continue;
        }
        if (!decode_held(now_ms, ended)) return;
    }
}

// Takes the first key or character held; false when it must wait for more bytes.
bool KeyDecoder::decode_held(int64_t now_ms, bool ended) {
    const size_t end = at(0) == kEsc || multibyte(at(0)) ? window() : 1;
    const Step step = parse(end);
    if (step.used != 0) {
        take(step);
        return true;
    }
    const bool timed_out = step.until >= 0 ? now_ms >= step.until
                                           : now_ms - arrived_[end - 1] >= wait_before(end);
    if (!ended && end == held_.size() && !timed_out) return false;
    if (step.late_used) {
        take(key(step.late_used, step.late_key));
    } else if (at(0) != kEsc) {  // a character cut short
        take(drop(end));
    } else {
        const bool lone_escape = end == 1 && !stand_in_ && !ended;
        const int64_t escape_at = arrived_[0];
        take(give_up(0, end));
        if (lone_escape) timing_.escape_timed_out(escape_at);  // its tail may still come
    }
    return true;
}

// Held bytes that may belong to one sequence: each came within the gap allowed after the one
// before.
size_t KeyDecoder::window() const {
    size_t limit = std::min(held_.size(), kMaxSequence + 1);
    size_t i = 1;
    while (i < limit && arrived_[i] - arrived_[i - 1] < wait_before(i)) ++i;
    return i;
}

// The longest gap before held byte i of a sequence: the Escape wait up to the introducer
// (ESC [ or ESC O, also behind the ESC of Alt), the sequence wait after it.
int KeyDecoder::wait_before(size_t i) const {
    for (size_t k = 1; k < i && k < 3; ++k)
        if ((at(k) == '[' || at(k) == 'O') && at(k - 1) == kEsc) return timing_.sequence_wait();
    return timing_.escape_wait();
}

// The byte after a timed-out Escape: "[" or "O" soon after it is the rest of a key, decoded
// behind a stand-in for that Escape. An Escape may begin a device-attributes answer, which
// can come between the two (a multiplexer answers sooner than the link brings the tail): the
// tail stays open until what it begins is taken (see take).
void KeyDecoder::open_tail() {
    if (at(0) == kEsc) return;
    const std::optional<int64_t> gap = timing_.take_tail(arrived_[0]);
    if ((at(0) == '[' || at(0) == 'O') && gap) {
        held_.push_front(kEsc);
        arrived_.push_front(arrived_[0]);
        stand_in_ = gap;
    }
}

KeyDecoder::Step KeyDecoder::parse(size_t end) const {
    uint8_t b = at(0);
    if (b == kEsc) return parse_escape(0, end);
    if (b == kDel || b == erase_) return code(kBackspace);
    if (b >= 0x80) return parse_text(end);
    return code(b);
}

// A typed character beyond ASCII, in the terminal's charset, as its CP437 code.
KeyDecoder::Step KeyDecoder::parse_text(size_t end) const {
    const uint8_t b = at(0);
    if (typed_ == Charset::Kind::Cp437) return code(b);
    if (typed_ == Charset::Kind::EightBit) return high_[b - 0x80] ? code(high_[b - 0x80]) : drop(1);
    const int n = utf8_length(b);
    if (n == 0) return drop(1);
    char32_t c = b & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
        if (size_t(k) >= end) return {};  // the rest of the character is still to come
        if ((at(size_t(k)) & 0xC0) != 0x80) return drop(size_t(k));
        c = (c << 6) | (at(size_t(k)) & 0x3F);
    }
    const int key = cp437_key(c);
    return key >= 0 ? code(uint8_t(key)) : drop(size_t(n));
}

KeyDecoder::Step KeyDecoder::parse_escape(size_t pos, size_t end) const {
    if (pos + 1 >= end) return {};
    uint8_t c = at(pos + 1);
    if (c == '[') return parse_csi(pos, end);
    if (c == 'O') return parse_ss3(pos, end);
    if (c == kEsc && pos == 0) {  // Alt with a cursor key: rxvt sends ESC ESC [ A
        if (pos + 2 >= end) return {};
        uint8_t d = at(pos + 2);
        if (d == '[' || d == 'O') {
            Step inner = parse_escape(pos + 1, end);
            if (inner.used == 0) return inner;
            if (!inner.sequence) return code(kEsc);
            ++inner.used;
            return inner;
        }
    }
    return code(kEsc);  // Escape alone, or Alt with a key whose byte follows as its own code
}

KeyDecoder::Step KeyDecoder::parse_csi(size_t pos, size_t end) const {
    size_t i = pos + 2;
    if (i >= end) return {};
    if (at(i) == '[') {  // Linux console F1-F5
        if (i + 1 >= end) return {};
        uint8_t f = at(i + 1);
        if (!is_final(f)) return broken_off(pos, i + 1, end);
        uint8_t sc = linux_function_key(f);
        return sc ? key(i + 2 - pos, sc) : swallow(i + 2 - pos);
    }
    size_t params = i;
    while (i < end && is_param(at(i))) ++i;
    size_t inters = i;
    // rxvt's Shift forms end in '$' after one number (ESC [ 5 $); elsewhere '$' is intermediate.
    if (i < end && at(i) == '$' && i > params && all_digits(params, i)) {
        uint8_t sc = numbered_key(first_number(params, i));
        return sc ? key(i + 1 - pos, sc) : swallow(i + 1 - pos);
    }
    while (i < end && is_intermediate(at(i))) ++i;
    if (i - pos > kMaxSequence) return too_long(i - pos);
    if (i >= end) return {};
    uint8_t f = at(i);
    if (!is_final(f)) return broken_off(pos, i, end);
    size_t used = i + 1 - pos;
    bool bare = inters == params && i == inters;
    // An X10 mouse report is ESC [ M and three bytes, written at once; ESC [ M alone is SCO
    // F1. The reader never turns mouse reports on, so the key wins when in doubt.
    if (f == 'M' && bare) {
        const Mouse m = mouse_report(pos + used, end);
        if (m == Mouse::Yes) return swallow(used + 3);
        if (m == Mouse::Maybe) {  // its bytes may still come: wait the Escape delay for them
            Step s;
            s.until = arrived_[pos + used - 1] + timing_.escape_wait();
            s.late_used = pos + used;
            s.late_key = scan::F1;
            return s;
        }
    }
    bool marked = inters > params && at(params) >= 0x3C;  // private: < = > ?
    if (marked || i > inters) {
        Step s = swallow(used);
        s.answer = f == 'c' && at(params) == '?';  // device attributes: ESC [ ? ... c
        return s;
    }
    int n = first_number(params, inters);
    uint8_t sc = 0;
    if (f == '~' || f == '^' || f == '@')
        sc = numbered_key(n);
    else if (bare)
        sc = bare_key(f);
    else if (n <= 1)  // modifiers come as ESC [ 1 ; m X
        sc = lettered_key(f);
    return sc ? key(used, sc) : swallow(used);
}

KeyDecoder::Step KeyDecoder::parse_ss3(size_t pos, size_t end) const {
    size_t i = pos + 2;
    while (i < end && (is_digit(at(i)) || at(i) == ';')) ++i;  // modifier, as in ESC O 2 P
    if (i - pos > kMaxSequence) return too_long(i - pos);
    if (i >= end) return {};
    uint8_t f = at(i);
    if (!is_final(f)) return broken_off(pos, i, end);
    size_t used = i + 1 - pos;
    if (uint8_t sc = lettered_key(f)) return key(used, sc);
    if (uint8_t c = keypad_char(f)) return keypad(used, c);
    return swallow(used);
}

// Three bytes of a mouse report from `from`: held, printable, and come within the Escape delay.
// The three bytes after ESC [ M, written with it: there (Yes), some still to come within the
// Escape delay (Maybe), or not a report (No).
KeyDecoder::Mouse KeyDecoder::mouse_report(size_t from, size_t end) const {
    const size_t have = std::min(end, from + 3);
    for (size_t k = from; k < have; ++k)
        if (at(k) < 0x20 || arrived_[k] - arrived_[from - 1] >= timing_.escape_wait()) return Mouse::No;
    if (have == from + 3) return Mouse::Yes;
    return end == held_.size() ? Mouse::Maybe : Mouse::No;
}

// A sequence broken by byte i, unless that is the Escape of a device-attributes answer still
// coming (held up to the end: ESC, then [ and ? and parameters so far), which is taken out of
// it once whole.
KeyDecoder::Step KeyDecoder::broken_off(size_t pos, size_t i, size_t end) const {
    if (at(i) != kEsc || end != held_.size()) return give_up(pos, i);
    for (size_t k = i + 1; k < end; ++k)
        if (k == i + 1 ? at(k) != '[' : k == i + 2 ? at(k) != '?' : !is_param(at(k))) return give_up(pos, i);
    return {};
}

// A sequence broken off at `stop` (timed out or an invalid byte). Escape with at most its
// introducer, or Escape before another Escape, was a key of its own: deliver it and decode the
// rest afresh. A longer fragment is dropped, and so is the tail of a timed-out Escape.
KeyDecoder::Step KeyDecoder::give_up(size_t pos, size_t stop) const {
    if (stand_in_ && pos == 0) return swallow(stop);
    if (stop - pos <= 2 || at(pos + 1) == kEsc) return code(kEsc);
    return swallow(stop - pos);
}

// The first parameter of a sequence, -1 when it has none.
int KeyDecoder::first_number(size_t from, size_t to) const {
    int n = -1;
    for (size_t i = from; i < to && is_digit(at(i)); ++i)
        n = std::min(std::max(n, 0) * 10 + (at(i) - '0'), 100000);
    return n;
}

bool KeyDecoder::all_digits(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i)
        if (!is_digit(at(i))) return false;
    return true;
}

// Drops one more byte of an overlong sequence: parameters, intermediates and the final. A
// pause of the sequence wait ends it: later bytes are keys again.
bool KeyDecoder::skip_overlong() {
    uint8_t b = at(0);
    if (arrived_[0] - last_taken_ >= EscapeTiming::kSequenceWaitMs) {
        skipping_ = false;
        return false;
    }
    skipping_ = b >= 0x20 && b < 0x40;
    if (b < 0x20 || b > 0x7E) return false;
    take(swallow(1));
    return true;
}

void KeyDecoder::take(const Step& step) {
    skipping_ = skipping_ || step.overlong;
    if (step.answer) {
        ++answers_;
        before_answer_ = out_.size();  // an answer gives no codes: those ready came before it
    } else {
        timing_.close_tail();  // the tail held open behind an Escape: it was no answer
    }
    if (stand_in_ && step.sequence && step.count == 2) timing_.split_seen(*stand_in_);  // a split key
    stand_in_.reset();
    last_taken_ = arrived_[step.used - 1];
    for (int k = 0; k < step.count; ++k) out_.push_back(step.codes[k]);
    held_.pop_front(step.used);
    arrived_.pop_front(step.used);
}

}  // namespace keys
