#pragma once
// Conversion of the shared outline format into the rasteriser's path: a normalised verb list
// (every contour opens with a move, no doubled moves or closes) with its bounding box. Plain
// data, no rasteriser types, so the PDF renderer builds its paths the same way.

#include <cfloat>
#include <optional>
#include <span>
#include <vector>

#include "renderer_core/path_utils/path_verb.h"
#include "renderer_core/transform/affine_transform.h"
#include "renderer_raster/render/path_geometry.h"

namespace renderer_raster::render {

using renderer_core::path_utils::PathVerb;
using renderer_core::transform::AffineTransform;

struct RasterPath {
    std::vector<PathVerb> verbs;
    PathBounds bounds;
};

// The path of a verb list:
// - a move directly after a move replaces that move's point;
// - a line, quadratic or cubic with no open contour before it first opens one at the last
//   move's point, or at (0, 0) when there was none;
// - a close is kept only when the path has commands and the last one is not a close.
// None for an empty list, a result of fewer than two commands, or points whose bounding box
// is not finite.
std::optional<RasterPath> verbs_to_raster_path(std::span<const PathVerb> verbs);

// The same with every point (control points included) first mapped through `t`.
std::optional<RasterPath> vector_path_to_raster(std::span<const PathVerb> verbs, const AffineTransform& t);

// A box side usable for a plain rectangle or an ellipse: finite, not negative (tiny negatives
// become −0 in 32 bits and count as 0) and below the largest 32-bit float.
inline bool side_usable(float v) { return v >= 0.0f && v < FLT_MAX; }

// The outline of a rect node's w × h box from (0, 0): rounded by `radius` when that is above 0,
// otherwise the closed rectangle when both sides are usable. None when there is nothing to draw.
std::optional<RasterPath> rect_node_path(float w, float h, double radius);

// Maps a point through `t` in 32-bit arithmetic: (a·x + c·y + e, b·x + d·y + f).
inline void map_point(const AffineTransform& t, float x, float y, float& ox, float& oy) {
    ox = t.a * x + t.c * y + t.e;
    oy = t.b * x + t.d * y + t.f;
}

}  // namespace renderer_raster::render
