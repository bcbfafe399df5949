/*
 * Lays the definitions' scenes end to end on one 32-bit frame axis and maps a global frame back to
 * its definition. build_timeline gathers each definition's total while it places scenes and stops,
 * and builds the FrameTable from those totals once their sum is known to fit.
 */
#include "player/open/timeline.h"

#include <algorithm>
#include <limits>

namespace player::open {

// Empty definitions are left out, which keeps starts_ strictly increasing: counts {3, 0, 2} give
// starts_ {0, 3}, defs_ {0, 2} and total_ 5.
FrameTable::FrameTable(std::span<const uint32_t> counts) {
    uint64_t start = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0) continue;
        starts_.push_back(static_cast<uint32_t>(start));
        defs_.push_back(i);
        start += counts[i];
    }
    total_ = static_cast<uint32_t>(start);
}

// The first start is 0, so a non-empty table has a match: with starts_ {0, 3}, frame 4 gives k = 1
// and local frame 1.
FrameRef FrameTable::operator[](uint32_t g) const {
    // The last non-empty definition starting at or before g.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), g) - 1;
    const auto k = static_cast<std::size_t>(it - starts_.begin());
    return FrameRef{defs_[k], g - *it};
}

base::Result<Timeline> build_timeline(std::span<const engine::document::AnimationPtr> defs) {
    Timeline t;
    std::vector<uint32_t> counts;
    uint64_t first = 0;  // global frame of the current definition's first frame
    for (const auto& def : defs) {
        const uint32_t total = def->frame_count(std::nullopt);
        if (first + total > std::numeric_limits<uint32_t>::max())
            return base::Error("package has more than 4294967295 frames");
        counts.push_back(total);
        uint32_t offset = 0;  // the scene's start within its document
        for (auto& info : def->scene_infos()) {
            const uint32_t start = static_cast<uint32_t>(first) + offset;
            for (uint32_t c : info.cue_frames) t.cue_stops.insert(start + c);  // wraps by design
            offset += info.frame_count;
            // An empty scene has no last frame; without the count test, start - 1 would mark the
            // frame before it.
            if (info.frame_count != 0 && !info.flow) t.pause_stops.insert(start + info.frame_count - 1);
            t.segments.push_back(SceneSegmentInfo{std::move(info.cue_frames), std::move(info.notes), start,
                                                  info.frame_count});
        }
        first += total;
    }
    if (first == 0) return base::Error("package has no frames to play");
    t.frames = FrameTable(counts);
    return t;
}

}  // namespace player::open
