/*
 * Keeps a given, a measured and a learned wait, and update() makes the largest the Escape wait
 * after each change.
 */
#include "keys/escape_timing.h"

#include <algorithm>

namespace keys {
namespace {

// Twice a time the link showed, as a wait: never negative, never past the bound.
int twice_bounded(int64_t ms) {
    return int(std::clamp<int64_t>(2 * ms, 0, EscapeTiming::kMaxLearnedMs));
}

}  // namespace

// Members are set in the order declared, so given_ must stay declared before wait_.
EscapeTiming::EscapeTiming(int given_ms) : given_(std::max(given_ms, 1)), wait_(given_) {}

void EscapeTiming::set_round_trip(int ms) {
    from_round_trip_ = ms < 0 ? 0 : twice_bounded(ms);
    update();
}

int EscapeTiming::sequence_wait() const { return std::max(wait_, kSequenceWaitMs); }

std::optional<int64_t> EscapeTiming::take_tail(int64_t at) {
    const std::optional<int64_t> from = tail_from_;
    tail_from_.reset();
    if (!from || at - *from >= kTailWindowMs) return std::nullopt;
    return at - *from;
}

void EscapeTiming::split_seen(int64_t gap_ms) {
    // learned_ never shrinks: a 30 ms split gives 60, and a later 20 ms one leaves it.
    learned_ = std::max(learned_, twice_bounded(gap_ms));
    update();
}

void EscapeTiming::update() { wait_ = std::max({given_, from_round_trip_, learned_}); }

}  // namespace keys
