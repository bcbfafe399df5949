/*
 * Checks which frames a cache request makes the planner list, and in which order. Each plan has an
 * inclusive range `lo` to `hi` around the requested frame, cut to the table, and the uncached
 * frames within it. Small tables give readable examples; frame counts close to the u32 limit check
 * the arithmetic and the cap of one batch.
 */
#include "player/cache/batch_plan.h"

#include <numeric>

#include <gtest/gtest.h>

namespace player::cache {
namespace {

std::vector<uint32_t> range(uint32_t from, uint32_t to) {  // inclusive, either direction
    std::vector<uint32_t> out;
    // The end is tested after the push and before the step, so equal ends give one number and a
    // descent to 0 stops there.
    for (int64_t g = from;; g += from <= to ? 1 : -1) {
        out.push_back(uint32_t(g));
        if (g == to) break;
    }
    return out;
}
std::vector<uint32_t> join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Frame 50 with 30 each way gives 20 to 80. The side being played towards comes first, and both
// sides run in the playing direction: backwards that is 49 down to 20, then 80 down to 51.
TEST(BatchPlan, ExamplesWithThirtyEachWayOverHundredFrames) {
    struct Case {
        const char* name;
        CacheRequest request;
        std::vector<uint32_t> cached;
        uint32_t lo, hi;
        std::vector<uint32_t> frames;
    } cases[] = {
        {"forwards from 0", {0, 8, 8, true}, {}, 0, 30, range(1, 30)},
        {"backwards from 50", {50, 8, 8, false}, {}, 20, 80, join(range(49, 20), range(80, 51))},
        {"forwards from 99", {99, 8, 8, true}, {}, 69, 99, range(69, 98)},
        {"forwards from 50", {50, 8, 8, true}, {}, 20, 80, join(range(51, 80), range(20, 49))},
        {"steady playback: only the new frame", {50, 8, 8, true}, range(19, 79), 20, 80, {80}},
        {"the requested frame itself is never listed", {50, 8, 8, true}, join(range(20, 49), range(51, 80)), 20, 80,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchPlan plan = plan_batch(c.request, 100, 30, 30, c.cached);
        EXPECT_EQ(plan.lo, c.lo);
        EXPECT_EQ(plan.hi, c.hi);
        EXPECT_EQ(plan.frames, c.frames);
    }
}

TEST(BatchPlan, RangeLimitsAtTheEdgesOfU32AndTheTable) {
    BatchPlan huge = plan_batch({4'000'000'000u, 8, 8, true}, 4'000'000'010u, UINT32_MAX, 2, {});
    EXPECT_EQ(huge.hi, 4'000'000'009u) << "frame + lookahead past u32 reaches the last frame";
    EXPECT_EQ(huge.lo, 3'999'999'998u);
    // From 3'999'999'998 to 4'000'000'009 there are 12 frames; the requested one is left out,
    // which leaves 11.
    EXPECT_EQ(huge.frames.size(), 11u);

    BatchPlan none = plan_batch({5, 8, 8, true}, 10, 0, 0, {});
    EXPECT_TRUE(none.frames.empty());
    EXPECT_EQ(none.lo, 5u);
    EXPECT_EQ(none.hi, 5u);

    // A request past the end lists nothing beyond the table.
    BatchPlan past = plan_batch({15, 8, 8, false}, 10, 3, 3, {});
    EXPECT_TRUE(past.frames.empty());
    EXPECT_TRUE(plan_batch({15, 8, 8, true}, 10, 3, 10, {}).frames == range(5, 9));
}

TEST(BatchPlan, OneBatchAtMostNearestFramesFirst) {
    // The whole u32 range each way: the list stops at one batch, in playing order.
    BatchPlan forwards = plan_batch({1'000, 8, 8, true}, UINT32_MAX, UINT32_MAX, UINT32_MAX, {});
    EXPECT_EQ(forwards.lo, 0u);
    EXPECT_EQ(forwards.hi, UINT32_MAX - 1);
    EXPECT_EQ(forwards.frames, range(1'001, 1'000 + max_batch_frames));
    BatchPlan backwards = plan_batch({10, 8, 8, false}, UINT32_MAX, UINT32_MAX, UINT32_MAX, {});
    // Frames 9 to 0 take ten places, so the far side, starting at the last frame, fills the other
    // `max_batch_frames` - 10.
    EXPECT_EQ(backwards.frames, join(range(9, 0), range(UINT32_MAX - 1, UINT32_MAX - uint32_t(max_batch_frames) + 10)));

    // Cached frames are passed over, so the next request lists the next batch.
    std::vector<uint32_t> cached = forwards.frames;
    BatchPlan next = plan_batch({1'001, 8, 8, true}, UINT32_MAX, UINT32_MAX, UINT32_MAX, cached);
    EXPECT_EQ(next.frames, range(1'001 + max_batch_frames, 1'000 + 2 * max_batch_frames));
}

}  // namespace
}  // namespace player::cache
