#include "player/cache/batch_plan.h"

#include <algorithm>

namespace player::cache {

BatchPlan plan_batch(const CacheRequest& request, uint32_t total, uint32_t lookahead, uint32_t lookback,
                     std::span<const uint32_t> cached) {
    // 64-bit sums: frame + lookahead beyond the u32 range still reaches the last frame.
    const int64_t frame = request.frame;
    const int64_t last = int64_t(total) - 1;
    BatchPlan plan;
    plan.hi = uint32_t(std::min(last, frame + lookahead));
    plan.lo = uint32_t(std::max<int64_t>(0, frame - lookback));
    auto add = [&](int64_t g) {
        if (!std::binary_search(cached.begin(), cached.end(), uint32_t(g))) plan.frames.push_back(uint32_t(g));
    };
    // A frame at or past the end (never sent by a window) must not list frames past hi either.
    const int64_t below_end = std::min(frame - 1, int64_t(plan.hi));
    if (request.forward) {
        for (int64_t g = frame + 1; g <= plan.hi; ++g) add(g);
        for (int64_t g = plan.lo; g <= below_end; ++g) add(g);
    } else {
        for (int64_t g = below_end; g >= plan.lo; --g) add(g);
        for (int64_t g = plan.hi; g > frame; --g) add(g);
    }
    return plan;
}

}  // namespace player::cache
