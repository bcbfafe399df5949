#include "renderer_pdf/pdf_paint.h"

#include <algorithm>
#include <cmath>

namespace renderer_pdf {

namespace {
constexpr float kDegToRad = 0.017453292f;
constexpr double kMaxDashes = 1e6;
}  // namespace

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
    using Kind = PathVerb::Kind;
    float l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    bool seen = false;
    auto add = [&](float x, float y) {
        if (std::isnan(x) || std::isnan(y)) return;
        seen = true;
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
    if (!seen) return {};
    return {l, t, r - l, b - t};
}

std::optional<GradientLine> gradient_line(double angle, const Bounds& b) {
    float theta = float(angle) * kDegToRad;
    float s = std::sin(theta), c = std::cos(theta);
    float cx = b.x + b.width / 2, cy = b.y + b.height / 2;
    float half = (std::fabs(s) * b.width + std::fabs(c) * b.height) / 2;
    GradientLine g{cx - half * s, cy + half * c, cx + half * s, cy - half * c};
    if (!std::isfinite(g.x0) || !std::isfinite(g.y0) || !std::isfinite(g.x1) || !std::isfinite(g.y1)) {
        return std::nullopt;
    }
    return g;
}

float gradient_offset(double offset) {
    float o = float(offset);
    return o >= 0.0f && o <= 1.0f ? o : 0.0f;
}

bool dash_usable(float on, float off, float offset, double path_length) {
    float period = on + off;
    return on >= 0.0f && off >= 0.0f && std::isfinite(period) && period > 0.0f && std::isfinite(offset) &&
           path_length / period <= kMaxDashes;
}

double polygon_length(std::span<const PathVerb> verbs) {
    using Kind = PathVerb::Kind;
    double len = 0, x = 0, y = 0;
    auto to = [&](float nx, float ny) {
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

}  // namespace renderer_pdf
