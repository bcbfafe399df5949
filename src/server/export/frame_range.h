#pragma once
// The frames a frame-range video export renders.

#include <cstdint>
#include <optional>

#include "base/result.h"

namespace server::exports {

// The frames first … last (inclusive), computed as they are needed: a range of billions of
// frames costs nothing to hold.
struct FrameRange {
    uint32_t first = 0;
    uint32_t last = 0;
    uint64_t size() const { return uint64_t(last) - first + 1; }
};

// Frames F … E of an animation (or scene) of `frame_count` frames: the last frame L is
// frame_count − 1 (0 for an empty one), F = min(from, L) or 0, E = min(to, L) or L. Fails with
// "Invalid frame range {F}–{E}" when F > E.
base::Result<FrameRange> clamp_range(uint32_t frame_count, std::optional<uint32_t> from, std::optional<uint32_t> to);

}  // namespace server::exports
