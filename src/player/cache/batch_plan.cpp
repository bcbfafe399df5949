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
    // Lists g unless it is cached; false once the list is full. The loops stop there, so a
    // range of billions of frames costs no more than the frames that fit in one batch (and
    // the cached ones passed over).
    auto add = [&](int64_t g) {
        if (!std::binary_search(cached.begin(), cached.end(), uint32_t(g))) plan.frames.push_back(uint32_t(g));
        return plan.frames.size() < max_batch_frames;
    };
    // A frame at or past the end (never sent by a window) must not list frames past hi either.
    const int64_t below_end = std::min(frame - 1, int64_t(plan.hi));
    bool room = true;
    if (request.forward) {
        for (int64_t g = frame + 1; room && g <= plan.hi; ++g) room = add(g);
        for (int64_t g = plan.lo; room && g <= below_end; ++g) room = add(g);
    } else {
        for (int64_t g = below_end; room && g >= plan.lo; --g) room = add(g);
        for (int64_t g = plan.hi; room && g > frame; --g) room = add(g);
    }
    return plan;
}

}  // namespace player::cache
