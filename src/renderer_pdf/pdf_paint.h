#pragma once
// The colour, opacity and geometry rules of the PDF renderer: plain functions of scene values,
// no PDF writer types, shared by shapes, glyphs and images.

#include <cstdint>
#include <optional>
#include <span>

#include "renderer_core/color/color.h"
#include "renderer_core/path_utils/path_verb.h"
#include "renderer_raster/render/path_geometry.h"

namespace renderer_pdf {

using renderer_core::color::Color;
using renderer_core::path_utils::PathVerb;

// A channel as a byte: trunc(clamp(c × 255, 0, 255)), so 0.5 gives 127; NaN gives 0.
uint8_t channel_byte(float c);

// An opacity: clamp(v, 0, 1); NaN gives 1.
float opacity_value(float v);

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb8&) const = default;
};
Rgb8 rgb8(const Color& c);

// A rectangle (x, y, width, height) in the path's own coordinates.
struct Bounds {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Bounds&) const = default;
};

// The smallest box holding the points of the verbs: a move or line adds its point, a quadratic
// its control and end points, a cubic both control points and its end point, a close nothing.
// NaN coordinates are passed over; (0, 0, 0, 0) when no point was seen.
Bounds verb_bounds(std::span<const PathVerb> verbs);

using renderer_raster::render::GradientLine;

// The gradient line of `angle` degrees over `b`: 0 runs from the bottom edge up to the top
// edge, 90 from left to right, and the perpendiculars through both ends pass through opposite
// corners of the box. None when a coordinate is not finite.
std::optional<GradientLine> gradient_line(double angle, const Bounds& b);

// A stop offset as the gradient uses it: within [0, 1] as it is; anything else (above 1, below
// 0, NaN) becomes 0.
float gradient_offset(double offset);

// The dash rule and the control-polygon length of the raster renderer.
using renderer_raster::render::dash_usable;
using renderer_raster::render::polygon_length;

}  // namespace renderer_pdf
