#pragma once
// Size rules of the player's windows.

#include <cstdint>
#include <optional>
#include <span>

#include "player/window/window_system.h"

namespace player::app {

// Half the monitor's size: the primary monitor, else the first listed one; a monitor whose
// half is 0 pixels in either direction (a placeholder some shells report) does not count.
// Without a usable monitor, `base` (the first frame's size) unhalved.
window::Size choose_window_size(std::optional<window::Size> primary, std::span<const window::Size> monitors,
                                window::Size base);

// Where the presenter window goes: a quarter of the window size from the top-left.
window::Position presenter_position(window::Size size);

// Rows of the notes strip in a window `height` rows high: 22 % of it but at least 80 rows,
// never more than half the window (0 for a 1-row window: no strip).
uint32_t strip_height(uint32_t height);

}  // namespace player::app
