/*
 * Converts scene values to bytes, opacities and bounds with a fixed result for NaN, and leaves
 * path extents and gradient lines to the raster renderer's geometry functions.
 */
#include "renderer_pdf/pdf_paint.h"

#include <algorithm>
#include <cmath>

namespace renderer_pdf {

uint8_t channel_byte(float c) {
    if (std::isnan(c)) return 0;
    return uint8_t(std::clamp(c * 255.0f, 0.0f, 255.0f));
}

float opacity_value(float v) {
    if (std::isnan(v)) return 1.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

Rgb8 rgb8(const Color& c) { return {channel_byte(c.r), channel_byte(c.g), channel_byte(c.b)}; }

Bounds verb_bounds(std::span<const PathVerb> verbs) {
    renderer_raster::render::PointExtent e = renderer_raster::render::point_extent(verbs);
    if (!e.any) return {};
    return {e.box.left, e.box.top, e.box.width(), e.box.height()};
}

std::optional<GradientLine> gradient_line(double angle, const Bounds& b) {
    return renderer_raster::render::gradient_line(angle, b.x, b.y, b.width, b.height);
}

float gradient_offset(double offset) {
    // Narrowed before the range test, so 1.00000001 rounds to 1 and is kept instead of becoming 0.
    float o = float(offset);
    return o >= 0.0f && o <= 1.0f ? o : 0.0f;
}

}  // namespace renderer_pdf
