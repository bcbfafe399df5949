/*
 * Blends two keyframe values of one type: numbers and colours move linearly, booleans and texts
 * hold the earlier value, and paints reuse the colour blend for solids and for gradient stops.
 */
#include "engine/values/interpolate.h"

namespace engine::values {

// Exactly a at t = 0, but rounding can miss b at t = 1: a = 1e16, b = 1 gives 0.
double interpolate(double a, double b, double t) { return (b - a) * t + a; }

bool interpolate(bool a, bool, double) { return a; }

Text interpolate(const Text& a, const Text&, double) { return a; }

Color interpolate(const Color& a, const Color& b, double t) {
    const float tf = static_cast<float>(t);
    auto mix = [tf](float x, float y) { return x + (y - x) * tf; };
    return Color{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

Paint interpolate(const Paint& a, const Paint& b, double t) {
    const auto* ca = std::get_if<Color>(&a);
    const auto* cb = std::get_if<Color>(&b);
    if (ca && cb) return Paint{interpolate(*ca, *cb, t)};
    const auto* ga = std::get_if<LinearGradient>(&a);
    const auto* gb = std::get_if<LinearGradient>(&b);
    if (ga && gb && ga->stops.size() == gb->stops.size()) {
        // Starts from a copy of a's stops, so the loop has only colours to replace.
        LinearGradient g{ga->stops, ga->angle};
        for (std::size_t i = 0; i < g.stops.size(); ++i)
            g.stops[i].color = interpolate(ga->stops[i].color, gb->stops[i].color, t);
        return Paint{std::move(g)};
    }
    return t < 1 ? a : b;
}

}  // namespace engine::values
