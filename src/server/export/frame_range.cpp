/*
 * Turns optional bounds into an inclusive frame range by clamping both before comparing them.
 */
#include "server/export/frame_range.h"

#include <algorithm>

namespace server::exports {

base::Result<FrameRange> clamp_range(uint32_t frame_count, std::optional<uint32_t> from, std::optional<uint32_t> to) {
    const uint32_t last = frame_count == 0 ? 0 : frame_count - 1;
    const uint32_t first = from ? std::min(*from, last) : 0;
    const uint32_t end = to ? std::min(*to, last) : last;
    // With 10 frames, 20 to 30 becomes 9 to 9 and passes, while 5 to 3 fails.
    if (first > end) return base::Error::format("Invalid frame range {}\u2013{}", first, end);
    return FrameRange{first, end};
}

}  // namespace server::exports
