/*
 * Draws a document through librsvg and works out which surface pixels a draw can reach. User-space
 * corners go through the draw's matrix, and the result is rounded outward and cut to the surface.
 * The judge's CPU allowance grows with the viewport's share of that surface, leaving out measured
 * ink.
 */
#include "renderer_core/image_cache/svg_surface.h"

#include <algorithm>
#include <cmath>

#include "renderer_core/resources/font_db.h"

namespace renderer_core::image_cache {

void render_svg(RsvgHandle* handle, cairo_t* cr, const SvgViewport& v) {
    RsvgRectangle viewport{v.x, v.y, v.width, v.height};
    GError* error = nullptr;
    if (rsvg_handle_render_document(handle, cr, &viewport, &error)) return;
    if (error) g_error_free(error);
    // A failure may have left fonts in an error state that later drawings must not meet.
    resources::discard_svg_fonts();
}

SvgPixelBox ink_box(const std::optional<RsvgRectangle>& ink, const SvgDrawSpec& s) {
    const SvgPixelBox whole{0, 0, s.width, s.height};
    if (!ink) return whole;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    auto take = [&](double ux0, double uy0, double ux1, double uy1, double margin) {
        for (double x : {ux0, ux1}) {
            for (double y : {uy0, uy1}) {
                // All four corners are mapped, since a turn or flip can make any of them the
                // extreme.
                double dx = s.xx * x + s.xy * y + s.x0, dy = s.yx * x + s.yy * y + s.y0;
                x0 = std::min(x0, dx - margin), x1 = std::max(x1, dx + margin);
                y0 = std::min(y0, dy - margin), y1 = std::max(y1, dy + margin);
            }
        }
    };
    const SvgViewport& v = s.viewport;
    take(v.x, v.y, v.x + v.width, v.y + v.height, kInkMargin);
    // An all-zero rectangle adds nothing, which placed_box relies on; a flat line still counts.
    if (ink->width > 0 || ink->height > 0) {
        // Pixels per user unit along the more stretched axis: scales 3 and 2 give 3, so the margin
        // is 5.
        const double unit = std::max(std::hypot(s.xx, s.yx), std::hypot(s.xy, s.yy));
        take(ink->x, ink->y, ink->x + ink->width, ink->y + ink->height, kInkMargin + unit);
    }
    // Tested before clamping, which would turn an infinite edge into a plausible one.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return whole;
    x0 = std::max(std::floor(x0), 0.0), y0 = std::max(std::floor(y0), 0.0);
    x1 = std::min(std::ceil(x1), double(s.width)), y1 = std::min(std::ceil(y1), double(s.height));
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)};
}

SvgPixelBox placed_box(const SvgDrawSpec& s) { return ink_box(RsvgRectangle{}, s); }

// A parse without a draw gets the base allowance.
int svg_judge_cpu_seconds(const std::optional<SvgDrawSpec>& draw) {
    if (!draw) return kSvgJudgeSeconds;
    const SvgPixelBox box = placed_box(*draw);
    const double megapixels = double(box.width) * double(std::max(box.height, 0)) / 1e6;
    return int(std::min<double>(kSvgJudgeMaxSeconds, kSvgJudgeSeconds + std::ceil(kSvgJudgeSecondsPerMegapixel * megapixels)));
}

}  // namespace renderer_core::image_cache
