// How long the key decoder waits for the rest of a key, and what it learns about the link from
// the keys that came split. No clock of its own: it is told arrival times and gives waits, in ms.
//
// The byte after a lone Escape (or the next byte of a typed character) must come within the
// Escape wait; once ESC [ or ESC O has come, each further byte may take the sequence wait. The
// Escape wait is the largest of the one given (ESCDELAY), twice the link's round trip when the
// caller has measured it (a link that splits a key after its Escape answers slowly too), and
// twice the widest split seen: when a lone Escape has timed out and its tail ("[" or "O")
// follows within kTailWindowMs, the link split a key, and its later keys must decode whole.
// What the link gives or teaches is bounded by kMaxLearnedMs.
#pragma once
#include <cstdint>
#include <optional>

namespace keys {

class EscapeTiming {
public:
    static constexpr int kDefaultMs = 25;
    static constexpr int kSequenceWaitMs = 400;  // between the bytes of a begun sequence
    static constexpr int kTailWindowMs = 1000;   // a timed-out Escape's tail may come this late
    static constexpr int kMaxLearnedMs = 200;    // the most the round trip or a split raise it to

    // given_ms: the Escape wait asked for (at least 1 ms is used).
    explicit EscapeTiming(int given_ms = kDefaultMs);

    // The link's round trip in ms, as measured by the caller (-1: unknown); the latest counts.
    void set_round_trip(int ms);

    int escape_wait() const { return wait_; }  // for the byte after a lone Escape
    int sequence_wait() const;                  // for each byte after ESC [ or ESC O

    // A lone Escape that arrived at escape_at went out as a key: its tail may still follow.
    void escape_timed_out(int64_t escape_at) { tail_from_ = escape_at; }
    bool tail_open() const { return tail_from_.has_value(); }
    void close_tail() { tail_from_.reset(); }
    // The next byte after that Escape came at `at`: how long after the Escape, while that is
    // within the tail window (it may then be the tail), else nothing. Closes the tail.
    std::optional<int64_t> take_tail(int64_t at);

    // A key split by the link gap_ms after its Escape: later Escapes wait twice that.
    void split_seen(int64_t gap_ms);

private:
    void update();

    int given_;
    int from_round_trip_ = 0;
    int learned_ = 0;
    int wait_;
    std::optional<int64_t> tail_from_;  // arrival of the lone Escape that just timed out
};

}  // namespace keys
