#include "engine/easing/easing.h"

#include <cmath>

namespace engine::easing {

namespace {

struct Curve {
    double x1, y1, x2, y2;  // the two control points; the ends are (0, 0) and (1, 1)
};

// With u = 1 − s: B(s) = 3u²s·p1 + 3us²·p2 + s³.
double bezier(double s, double p1, double p2) {
    const double u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

double bezier_slope(double s, double p1, double p2) {
    const double u = 1 - s;
    return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

// Solves x(s) = t for s, by Newton from s = t, then by bisection, and returns y(s).
double solve(const Curve& c, double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    constexpr double tolerance = 1e-6;
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double dx = bezier(s, c.x1, c.x2) - t;
        if (std::abs(dx) < tolerance) return bezier(s, c.y1, c.y2);
        const double slope = bezier_slope(s, c.x1, c.x2);
        if (std::abs(slope) < tolerance) break;
        s -= dx / slope;
    }
    double lo = 0, hi = 1;
    for (int i = 0; i < 30; ++i) {
        s = (lo + hi) * 0.5;
        const double x = bezier(s, c.x1, c.x2);
        if (std::abs(x - t) < tolerance) return bezier(s, c.y1, c.y2);
        if (t > x) lo = s;
        else hi = s;
    }
    return bezier(s, c.y1, c.y2);
}

}  // namespace

double remap(avalue::Transition tr, double t) {
    using avalue::Transition;
    switch (tr) {
        case Transition::Linear: return t;
        case Transition::In: return solve({0.42, 0, 1, 1}, t);
        case Transition::Out: return solve({0, 0, 0.58, 1}, t);
        case Transition::InOut: return solve({0.42, 0, 0.58, 1}, t);
        case Transition::OutBack: return solve({0.34, 1.56, 0.64, 1}, t);
        case Transition::Step: break;
    }
    return t < 1 ? 0 : 1;
}

}  // namespace engine::easing
