#pragma once
// Geometry of verb lists that both renderers apply the same way: the box of a path's points,
// the length of its control polygon, when a dash pattern can be drawn, and the line a linear
// gradient runs along. Plain functions of plain values, no rasteriser types.

#include <optional>
#include <span>

#include "renderer_core/path_utils/path_verb.h"

namespace renderer_raster::render {

using renderer_core::path_utils::PathVerb;

// Bounding box of every point of a path, control points included.
struct PathBounds {
    float left = 0, top = 0, right = 0, bottom = 0;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
};

// The box of the points of a verb list: a move or line adds its point, a quadratic its control
// and end points, a cubic both control points and its end point, a close nothing. A point with
// a NaN coordinate is passed over; `finite` tells whether every coordinate was finite. `box` is
// meaningful only when `any` point was added.
struct PointExtent {
    PathBounds box;
    bool any = false;
    bool finite = true;
};
PointExtent point_extent(std::span<const PathVerb> verbs);

// The length of the control polygon of a verb list: an upper bound of the path's length,
// enough to bound the number of dashes along it.
double polygon_length(std::span<const PathVerb> verbs);

// Whether a dash pattern can be drawn along a path whose control polygon is `path_length` long:
// lengths not negative, their sum positive and finite, a finite offset, and at most a million
// dashes along the path (dashing goes one dash at a time: more would stall the frame or a
// viewer). Otherwise the stroke is drawn solid.
bool dash_usable(float on, float off, float offset, double path_length);

// The line a linear gradient runs along, from (x0, y0) to (x1, y1).
struct GradientLine {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The gradient line of `angle` degrees over the box (x, y, width, height): 0 runs from the
// bottom edge up to the top edge, 90 from left to right, and the perpendiculars through both
// ends pass through opposite corners of the box. None when a coordinate is not finite.
std::optional<GradientLine> gradient_line(double angle, float x, float y, float width, float height);

}  // namespace renderer_raster::render
