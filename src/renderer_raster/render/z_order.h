#pragma once
// Drawing order of sibling nodes and the depth of the tree walk, shared by the raster and PDF
// renderers.

#include <cstdint>
#include <span>
#include <vector>

#include "renderer_core/scene/scene.h"

namespace renderer_raster::render {

// Groups nest as deep as the document says (node records are a flat list); past this depth
// nothing more is drawn, so that the walk's recursion stays far within any thread's stack.
inline constexpr int kMaxGroupDepth = 1024;

// Positions 0..n−1 of `nodes`, stably sorted ascending by z-order key (scene::z_level_value):
// equal keys keep document order. A NaN key is never less than another key; to keep the order
// total, NaN-keyed siblings go after all others, in document order among themselves.
std::vector<uint32_t> z_order(std::span<const renderer_core::scene::Node> nodes);

}  // namespace renderer_raster::render
