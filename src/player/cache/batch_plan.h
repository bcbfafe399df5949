#pragma once
// Which frames the cache thread renders for one request.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "player/cache/request_channel.h"

namespace player::cache {

// The most frames one batch renders, and so the most one plan lists. The defaults (30 ahead,
// 30 behind) fit in one batch; a larger look-ahead or look-back is filled a batch per request,
// nearest frames first, and a huge one never makes a plan of billions of frames.
inline constexpr std::size_t max_batch_frames = 64;

struct BatchPlan {
    // The range kept around the requested frame; frames outside it are evicted after a batch.
    uint32_t lo = 0;
    uint32_t hi = 0;
    // The frames to render, nearest first in the playing direction: forwards frame + 1 … hi,
    // then lo … frame − 1; backwards frame − 1 … lo, then hi … frame + 1. The requested frame
    // (just drawn by its window) and every cached frame are left out; the list ends after
    // max_batch_frames frames.
    std::vector<uint32_t> frames;
};

// `total` is the length of the frame table (not 0); `cached` the cached frames, ascending.
BatchPlan plan_batch(const CacheRequest& request, uint32_t total, uint32_t lookahead, uint32_t lookback,
                     std::span<const uint32_t> cached);

}  // namespace player::cache
