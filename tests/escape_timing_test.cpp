// The key decoder's timing on its own: what the Escape and sequence waits are for the wait
// given, the link's round trip and the splits the link showed, and when a timed-out Escape's
// next byte may still be its tail.
#include "keys/escape_timing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using keys::EscapeTiming;

// A key the link split: its lone Escape timed out at `escape_at`, its tail came at `tail_at`.
struct Split {
    int64_t escape_at, tail_at;
};

// The link teaches the timing as the decoder tells it: the split's tail first has to be taken.
void see_split(EscapeTiming& timing, const Split& s) {
    timing.escape_timed_out(s.escape_at);
    if (const std::optional<int64_t> gap = timing.take_tail(s.tail_at)) timing.split_seen(*gap);
}

TEST(EscapeTiming, WaitsFromWhatTheLinkShowed) {
    const int seq = EscapeTiming::kSequenceWaitMs;
    struct {
        const char* name;
        int given;
        std::vector<int> round_trips;  // measured in this order, before the splits
        std::vector<Split> splits;
        std::vector<int> round_trips_after;
        int escape, sequence;
    } cases[] = {
        {"the default", 25, {}, {}, {}, 25, seq},
        {"no wait given: 1 ms", 0, {}, {}, {}, 1, seq},
        {"a negative wait: 1 ms", -5, {}, {}, {}, 1, seq},
        {"a long ESCDELAY: the sequence waits as long", 1000, {}, {}, {}, 1000, 1000},
        {"round trip unknown", 25, {-1}, {}, {}, 25, seq},
        {"round trip 0 (a local terminal)", 25, {0}, {}, {}, 25, seq},
        {"round trip 12: twice it is below the given", 25, {12}, {}, {}, 25, seq},
        {"round trip 13", 25, {13}, {}, {}, 26, seq},
        {"round trip 30", 25, {30}, {}, {}, 60, seq},
        {"round trip 99", 25, {99}, {}, {}, 198, seq},
        {"round trip 100: at the bound", 25, {100}, {}, {}, 200, seq},
        {"round trip 5000: bounded", 25, {5000}, {}, {}, 200, seq},
        {"round trip 30 under a longer given wait", 300, {30}, {}, {}, 300, seq},
        {"round trip 2 over a 1 ms wait", 1, {2}, {}, {}, 4, seq},
        {"the latest round trip counts", 25, {100, 10}, {}, {}, 25, seq},
        {"a split of 40 ms", 25, {}, {{1000, 1040}}, {}, 80, seq},
        {"a split of 150 ms: bounded", 25, {}, {{1000, 1150}}, {}, 200, seq},
        {"the widest split counts", 25, {}, {{0, 40}, {500, 510}, {900, 930}}, {}, 80, seq},
        {"a tail at the end of the window", 25, {}, {{0, 999}}, {}, 200, seq},
        {"past the window: no tail, nothing learned", 25, {}, {{0, 1000}}, {}, 25, seq},
        {"a split over a larger round trip", 25, {30}, {{0, 20}}, {}, 60, seq},
        {"a round trip over a split", 25, {50}, {{0, 40}}, {}, 100, seq},
        {"what a split taught stays after a smaller round trip", 25, {100, 10}, {{0, 40}}, {5}, 80, seq},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EscapeTiming timing(c.given);
        for (int rt : c.round_trips) timing.set_round_trip(rt);
        for (const Split& s : c.splits) see_split(timing, s);
        for (int rt : c.round_trips_after) timing.set_round_trip(rt);
        EXPECT_EQ(timing.escape_wait(), c.escape);
        EXPECT_EQ(timing.sequence_wait(), c.sequence);
    }
}

// After a lone Escape timed out, the next byte may be its tail while it comes within the
// window; taking it (tail or not) closes the tail, and so does a byte that is no tail.
TEST(EscapeTiming, ATimedOutEscapesTail) {
    const int window = EscapeTiming::kTailWindowMs;
    struct {
        const char* name;
        std::optional<int64_t> escape_at;  // nothing: no Escape timed out
        bool closed_before;                // the decoder closed it (the next byte was no tail)
        int64_t next_at;
        std::optional<int64_t> gap;
    } cases[] = {
        {"no Escape timed out", std::nullopt, false, 10, std::nullopt},
        {"at once", 1000, false, 1000, 0},
        {"30 ms later", 1000, false, 1030, 30},
        {"just inside the window", 1000, false, 1000 + window - 1, window - 1},
        {"at the window's end", 1000, false, 1000 + window, std::nullopt},
        {"closed by a byte that was no tail", 1000, true, 1010, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EscapeTiming timing;
        if (c.escape_at) timing.escape_timed_out(*c.escape_at);
        if (c.closed_before) timing.close_tail();
        EXPECT_EQ(timing.tail_open(), c.escape_at && !c.closed_before);
        EXPECT_EQ(timing.take_tail(c.next_at), c.gap);
        EXPECT_FALSE(timing.tail_open());
        EXPECT_EQ(timing.take_tail(c.next_at), std::nullopt) << "a tail is taken once";
        EXPECT_EQ(timing.escape_wait(), EscapeTiming::kDefaultMs) << "taking a tail teaches nothing";
    }
}

}  // namespace
