#pragma once
// Drawing order of sibling nodes, shared by the raster and PDF renderers.

#include <cstdint>
#include <span>
#include <vector>

#include "renderer_core/scene/scene.h"

namespace renderer_raster::render {

// Positions 0..n−1 of `nodes`, stably sorted ascending by z-order key (scene::z_level_value):
// equal keys keep document order. A NaN key is never less than another key; to keep the order
// total, NaN-keyed siblings go after all others, in document order among themselves.
std::vector<uint32_t> z_order(std::span<const renderer_core::scene::Node> nodes);

}  // namespace renderer_raster::render
