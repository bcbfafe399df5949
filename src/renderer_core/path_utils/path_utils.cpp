/*
 * Turns scene path commands into lists of 32-bit verbs, whole or cut to a stretch of their arc
 * length, and also makes rounded rectangles and shifted copies. A crop first measures the commands
 * into absolute segments in double precision, then walks them with a running length, trims those
 * the range cuts through and narrows to float only as it writes verbs. A crop that spans the whole
 * path, or a path without length, takes the plain one-to-one conversion instead.
 */
#include "renderer_core/path_utils/path_utils.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/overloaded.h"

namespace renderer_core::path_utils {

namespace {

// Equality is exact, with no tolerance: measure uses it to see whether a subpath is already
// closed, and the crop to see whether two pieces join.
struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// a + t·(b − a), exact at both ends so that pieces meeting at a segment end compare equal.
Point lerp(Point a, Point b, double t) {
    if (t == 0) return a;
    if (t == 1) return b;
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

Point cubic_point(Point p0, Point p1, Point p2, Point p3, double t) {
    const double mt = 1 - t;
    const double w0 = mt * mt * mt, w1 = 3 * mt * mt * t, w2 = 3 * mt * t * t, w3 = t * t * t;
    return {w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x, w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y};
}

// A fixed 16-chord polyline measure: cheap and the same on every call.
double cubic_length(Point p0, Point p1, Point p2, Point p3) {
    double len = 0;
    Point prev = p0;
    for (int j = 1; j <= 16; ++j) {
        // 0.0625 is 1/16 exactly, so the last step has t = 1 and lands on p3.
        const Point p = cubic_point(p0, p1, p2, p3, j * 0.0625);
        len += std::hypot(p.x - prev.x, p.y - prev.y);
        prev = p;
    }
    return len;
}

// One measured segment of the path, all points absolute.
struct Seg {
    bool cubic = false;
    Point start, c1, c2, end;  // c1, c2 only for a cubic
    double length = 0;
};

struct Cubic {
    Point p0, p1, p2, p3;
};

// The part of the curve from parameter t to 1 (de Casteljau).
Cubic split_later(const Cubic& c, double t) {
    const Point p01 = lerp(c.p0, c.p1, t), p12 = lerp(c.p1, c.p2, t), p23 = lerp(c.p2, c.p3, t);
    const Point p012 = lerp(p01, p12, t), p123 = lerp(p12, p23, t);
    return {lerp(p012, p123, t), p123, p23, c.p3};
}

// The part of the curve from parameter 0 to t (de Casteljau).
Cubic split_earlier(const Cubic& c, double t) {
    const Point p01 = lerp(c.p0, c.p1, t), p12 = lerp(c.p1, c.p2, t), p23 = lerp(c.p2, c.p3, t);
    const Point p012 = lerp(p01, p12, t), p123 = lerp(p12, p23, t);
    return {c.p0, p01, p012, lerp(p012, p123, t)};
}

std::vector<Seg> measure(std::span<const scene::PathCommand> commands) {
    std::vector<Seg> segs;
    // A command gives at most one segment: a move gives none, nor does a close that is already at
    // its start.
    segs.reserve(commands.size());
    Point cur, sub_start;
    for (const auto& cmd : commands) {
        std::visit(base::overloaded{
                       [&](const scene::PathMove& m) { sub_start = cur = {m.x, m.y}; },
                       [&](const scene::PathLine& l) {
                           const Point end{l.x, l.y};
                           segs.push_back({false, cur, {}, {}, end, std::hypot(end.x - cur.x, end.y - cur.y)});
                           cur = end;
                       },
                       [&](const scene::PathCubic& c) {
                           const Point end{c.x, c.y};
                           // The first control is an offset from the current point, the second
                           // from the segment's end: from (10, 0) to (40, 0) with offsets (5, 5)
                           // and (-5, 5), the controls are (15, 5) and (35, 5).
                           const Point c1{cur.x + c.c1_x, cur.y + c.c1_y};
                           const Point c2{end.x + c.c2_x, end.y + c.c2_y};
                           segs.push_back({true, cur, c1, c2, end, cubic_length(cur, c1, c2, end)});
                           cur = end;
                       },
                       [&](const scene::PathClose&) {
                           // The closing edge becomes an ordinary line, so it counts towards the
                           // length and can be cut like the others.
                           if (cur != sub_start) {
                               segs.push_back({false, cur, {}, {}, sub_start,
                                               std::hypot(sub_start.x - cur.x, sub_start.y - cur.y)});
                               cur = sub_start;
                           }
                       },
                   },
                   cmd);
    }
    return segs;
}

float f32(double v) { return static_cast<float>(v); }

}  // namespace

PathVerbs build_path_verbs(std::span<const scene::PathCommand> commands) {
    PathVerbs out;
    out.reserve(commands.size());
    // The current point is kept in 32-bit: the control points are 32-bit sums.
    float cx = 0, cy = 0;
    for (const auto& cmd : commands) {
        std::visit(base::overloaded{
                       [&](const scene::PathMove& m) {
                           cx = f32(m.x), cy = f32(m.y);
                           out.push_back(PathVerb::move_to(cx, cy));
                       },
                       [&](const scene::PathLine& l) {
                           cx = f32(l.x), cy = f32(l.y);
                           out.push_back(PathVerb::line_to(cx, cy));
                       },
                       [&](const scene::PathCubic& c) {
                           const float x = f32(c.x), y = f32(c.y);
                           // Each term is narrowed before the sum, while a crop adds in double and
                           // narrows afterwards, so the two can differ in the last bits of a
                           // control point.
                           out.push_back(PathVerb::cubic_to(cx + f32(c.c1_x), cy + f32(c.c1_y), x + f32(c.c2_x),
                                                            y + f32(c.c2_y), x, y));
                           // Moved on only now, as the first control above is relative to the old
                           // point.
                           cx = x, cy = y;
                       },
                       // The current point stays: it does not return to the subpath's start.
                       [&](const scene::PathClose&) { out.push_back(PathVerb::close()); },
                   },
                   cmd);
    }
    return out;
}

PathVerbs build_cropped_path_verbs(std::span<const scene::PathCommand> commands, double crop_start,
                                   double crop_end) {
    // Written as comparisons that are false for NaN, so a NaN fraction does not take the shortcut.
    if (crop_start <= 0 && crop_end >= 1) return build_path_verbs(commands);

    const std::vector<Seg> segs = measure(commands);
    // Summed in the same order as the running length below, so a crop that reaches the end meets
    // the last segment's t exactly and keeps its end point uncut.
    double total = 0;
    for (const Seg& s : segs) total += s.length;
    if (commands.empty() || total == 0) return build_path_verbs(commands);

    // A NaN fraction is passed over: it keeps the path from its start or to its end.
    const double s = std::fmax(crop_start * total, 0.0);
    const double e = std::fmin(crop_end * total, total);
    PathVerbs out;
    // An empty or reversed range gives no verbs at all.
    if (s >= e) return out;

    bool written = false;
    Point prev_end;
    double m = 0;  // summed length of the segments before this one
    for (const Seg& seg : segs) {
        const double t = m + seg.length;
        // Segments that end at or before the start of the range are passed over, among them those
        // of no length at the very start.
        if (s >= t) {
            m = t;
            continue;
        }
        if (m >= e) break;
        const double u = (s > m && seg.length > 0) ? std::clamp((s - m) / seg.length, 0.0, 1.0) : 0.0;
        const double v = (seg.length > 0 && e < t) ? std::clamp((e - m) / seg.length, 0.0, 1.0) : 1.0;

        Point a, b;
        Cubic piece;
        if (seg.cubic) {
            // The Bézier parameter stands in for the length fraction.
            const Cubic later = split_later({seg.start, seg.c1, seg.c2, seg.end}, u);
            // v is a fraction of the whole curve, but the later part spans only u to 1, so it is
            // rescaled: u = 0.25 and v = 0.75 give w = 2/3. At u = 1 nothing is left to divide by.
            const double w = u >= 1 ? 1.0 : std::clamp((v - u) / (1 - u), 0.0, 1.0);
            piece = split_earlier(later, w);
            a = piece.p0;
            b = piece.p3;
        } else {
            a = lerp(seg.start, seg.end, u);
            b = lerp(seg.start, seg.end, v);
        }
        // A move is written only for the first piece or after a gap; pieces that meet run on as
        // one outline, which relies on lerp giving exact end points.
        if (!written || prev_end != a) out.push_back(PathVerb::move_to(f32(a.x), f32(a.y)));
        if (seg.cubic)
            out.push_back(PathVerb::cubic_to(f32(piece.p1.x), f32(piece.p1.y), f32(piece.p2.x), f32(piece.p2.y),
                                             f32(b.x), f32(b.y)));
        else
            out.push_back(PathVerb::line_to(f32(b.x), f32(b.y)));
        written = true;
        prev_end = b;
        m = t;
    }
    return out;
}

PathVerbs build_rounded_rect_verbs(float width, float height, float radius) {
    // fmin/fmax pass over a NaN operand.
    const float r = std::fmin(std::fmin(width, height) * 0.5f, std::fmax(radius, 0.0f));
    // A negative or NaN radius ends up here too, as does a rectangle with no width or height.
    if (r <= 0) {
        return {PathVerb::move_to(0, 0), PathVerb::line_to(width, 0), PathVerb::line_to(width, height),
                PathVerb::line_to(0, height), PathVerb::close()};
    }
    // The distance of a control point from the arc's end along the edge: for r = 10 it is about
    // 5.52, which leaves the control about 4.48 short of the corner.
    const float k = 0.5522848f * r;  // quarter circle as one cubic
    return {
        PathVerb::move_to(r, 0),
        PathVerb::line_to(width - r, 0),
        PathVerb::cubic_to(width - r + k, 0, width, r - k, width, r),
        PathVerb::line_to(width, height - r),
        PathVerb::cubic_to(width, height - r + k, width - r + k, height, width - r, height),
        PathVerb::line_to(r, height),
        PathVerb::cubic_to(r - k, height, 0, height - r + k, 0, height - r),
        PathVerb::line_to(0, r),
        PathVerb::cubic_to(0, r - k, r - k, 0, r, 0),
        PathVerb::close(),
    };
}

PathVerbs offset_verbs(std::span<const PathVerb> verbs, float dx, float dy) {
    PathVerbs out(verbs.begin(), verbs.end());
    for (PathVerb& v : out) {
        // Each kind falls through from its last point to its first, so just the points it uses
        // move. Unused coordinates keep their values, which matters because comparing verbs looks
        // at them as well.
        switch (v.kind) {
            case PathVerb::Kind::CubicTo:
                v.x3 += dx, v.y3 += dy;
                [[fallthrough]];
            case PathVerb::Kind::QuadTo:
                v.x2 += dx, v.y2 += dy;
                [[fallthrough]];
            case PathVerb::Kind::MoveTo:
            case PathVerb::Kind::LineTo:
                v.x1 += dx, v.y1 += dy;
                break;
            case PathVerb::Kind::Close:
                break;
        }
    }
    return out;
}

}  // namespace renderer_core::path_utils
