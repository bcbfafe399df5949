/*
 * Expands an optional frame list: a given one is copied unfiltered; without one, total 3 yields 0,
 * 1, 2.
 */
#include "server/render/selection.h"

#include <numeric>

namespace server::render {

std::vector<uint32_t> select_frames(const std::optional<std::vector<uint32_t>>& frames, uint32_t total) {
    if (frames) return *frames;
    std::vector<uint32_t> all(total);
    std::iota(all.begin(), all.end(), 0u);
    return all;
}

}  // namespace server::render
