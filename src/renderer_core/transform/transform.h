#pragma once
// Building node transforms. All arithmetic is 32-bit.

#include <numbers>

#include "renderer_core/scene/scene.h"
#include "renderer_core/transform/affine_transform.h"

namespace renderer_core::transform {

// Degrees to radians: rotations and gradient angles are given in degrees. Layout computes in
// 64 bits; the 32-bit transforms and gradients round this factor to float.
inline constexpr double kDegToRad = std::numbers::pi / 180;

// parent × T(x + pivot_x, y + pivot_y) × R(rotation°) × S(scale_x, scale_y) × T(−pivot_x, −pivot_y).
AffineTransform positional_transform(const AffineTransform& parent, double x, double y, double scale_x,
                                     double scale_y, double rotation, float pivot_x, float pivot_y);

// The same composition taken from a node box (its size and z level play no part).
AffineTransform transform_node_box(const scene::NodeBox& node_box, const AffineTransform& parent);

}  // namespace renderer_core::transform
