#pragma once
// Conversion of the shared outline format into the rasteriser's path: a normalised verb list
// (every contour opens with a move, no doubled moves or closes) with its bounding box. Plain
// data, no rasteriser types, so the PDF renderer builds its paths the same way.

#include <optional>
#include <span>
#include <vector>

#include "renderer_core/glyph_cache/path_verb.h"
#include "renderer_core/transform/affine_transform.h"

namespace renderer_raster::render {

using renderer_core::glyph_cache::PathVerb;
using renderer_core::transform::AffineTransform;

// Bounding box of every point of a path, control points included.
struct PathBounds {
    float left = 0, top = 0, right = 0, bottom = 0;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
};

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

// Maps a point through `t` in 32-bit arithmetic: (a·x + c·y + e, b·x + d·y + f).
inline void map_point(const AffineTransform& t, float x, float y, float& ox, float& oy) {
    ox = t.a * x + t.c * y + t.e;
    oy = t.b * x + t.d * y + t.f;
}

}  // namespace renderer_raster::render
