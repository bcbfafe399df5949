/*
 * Derives window geometry by plain arithmetic on the sizes passed in, with no window or shared
 * state touched, so each result depends on its arguments alone.
 */
#include "player/app/window_layout.h"

#include <algorithm>

namespace player::app {

namespace {

std::optional<window::Size> halved(std::optional<window::Size> monitor) {
    if (!monitor) return std::nullopt;
    window::Size half{monitor->width / 2, monitor->height / 2};
    if (half.width == 0 || half.height == 0) return std::nullopt;
    return half;
}

}  // namespace

window::Size choose_window_size(std::optional<window::Size> primary, std::span<const window::Size> monitors,
                                window::Size base) {
    if (auto half = halved(primary)) return *half;
    for (const window::Size& monitor : monitors)
        if (auto half = halved(monitor)) return *half;
    return base;
}

window::Position presenter_position(window::Size size) {
    return {int32_t(size.width / 4), int32_t(size.height / 4)};
}

uint32_t strip_height(uint32_t height) {
    const float h = float(height);
    // The cap at half is applied last, so it wins over the 80-row floor: 100 rows give min(50, 80)
    // = 50, while 200 give min(100, 80) = 80.
    return uint32_t(std::min(0.5f * h, std::max(0.22f * h, 80.0f)));
}

}  // namespace player::app
