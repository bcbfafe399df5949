/*
 * Measures verb lists and derives gradient lines in plain arithmetic, holding no state between
 * calls. The box feeds the finiteness check of path building, while the polygon length is meant as
 * the path length that the dash test divides by the pattern's period. Non-finite input is reported
 * through a flag, false or an empty optional, never by throwing.
 */
#include "renderer_raster/render/path_geometry.h"

#include <algorithm>
#include <cmath>

#include "renderer_core/transform/transform.h"

namespace renderer_raster::render {
namespace {

using Kind = PathVerb::Kind;

constexpr double kMaxDashes = 1e6;

}  // namespace

PointExtent point_extent(std::span<const PathVerb> verbs) {
    PointExtent e;
    // The box starts inside out, so the first point added sets all four sides.
    float l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    auto add = [&](float x, float y) {
        e.finite = e.finite && std::isfinite(x) && std::isfinite(y);
        // Infinite coordinates pass this test and still widen the box; only `finite` records them.
        if (std::isnan(x) || std::isnan(y)) return;
        e.any = true;
        l = std::min(l, x);
        r = std::max(r, x);
        t = std::min(t, y);
        b = std::max(b, y);
    };
    for (const PathVerb& v : verbs) {
        switch (v.kind) {
            case Kind::MoveTo:
            case Kind::LineTo: add(v.x1, v.y1); break;
            case Kind::QuadTo: add(v.x1, v.y1); add(v.x2, v.y2); break;
            case Kind::CubicTo: add(v.x1, v.y1); add(v.x2, v.y2); add(v.x3, v.y3); break;
            case Kind::Close: break;
        }
    }
    if (e.any) e.box = PathBounds{l, t, r, b};
    return e;
}

double polygon_length(std::span<const PathVerb> verbs) {
    double len = 0, x = 0, y = 0;
    auto to = [&](float nx, float ny) {
        // The subtraction is done in double, so two floats near opposite ends of their range do
        // not overflow.
        len += std::hypot(double(nx) - x, double(ny) - y);
        x = nx;
        y = ny;
    };
    for (const PathVerb& v : verbs) {
        switch (v.kind) {
            case Kind::MoveTo: x = v.x1; y = v.y1; break;
            case Kind::LineTo: to(v.x1, v.y1); break;
            case Kind::QuadTo: to(v.x1, v.y1); to(v.x2, v.y2); break;
            case Kind::CubicTo: to(v.x1, v.y1); to(v.x2, v.y2); to(v.x3, v.y3); break;
            case Kind::Close: break;
        }
    }
    return len;
}

bool dash_usable(float on, float off, float offset, double path_length) {
    // The sum can overflow to infinity even when both lengths are finite, hence the check on
    // `period` itself. NaN lengths fail the >= tests.
    float period = on + off;
    return on >= 0.0f && off >= 0.0f && std::isfinite(period) && period > 0.0f && std::isfinite(offset) &&
           path_length / period <= kMaxDashes;
}

std::optional<GradientLine> gradient_line(double angle, float x, float y, float width, float height) {
    float theta = float(angle) * float(renderer_core::transform::kDegToRad);
    float s = std::sin(theta), c = std::cos(theta);
    float cx = x + width / 2, cy = y + height / 2;
    // Half the box's extent along the gradient's direction. For a 200 × 100 box at (0, 0) and 90
    // degrees, s is 1 and c about 0, so half is 100 and the line runs from about (0, 50) to (200,
    // 50).
    float half = (std::fabs(s) * width + std::fabs(c) * height) / 2;
    GradientLine g{cx - half * s, cy + half * c, cx + half * s, cy - half * c};
    if (!std::isfinite(g.x0) || !std::isfinite(g.y0) || !std::isfinite(g.x1) || !std::isfinite(g.y1)) {
        return std::nullopt;
    }
    return g;
}

}  // namespace renderer_raster::render
