#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace server::render {

// The global frames a batch renders: the given list as it stands (order and duplicates kept,
// numbers past the end kept too), or every frame 0 … total − 1 without one.
std::vector<uint32_t> select_frames(const std::optional<std::vector<uint32_t>>& frames, uint32_t total);

}  // namespace server::render
