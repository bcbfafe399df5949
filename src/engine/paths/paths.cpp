/*
 * Evaluates a path node's children into line and cubic segments and finds the point at a given
 * fraction of the path's length. build_segments walks the children with a running current point,
 * and point_in_path measures the resulting segments, picks the one that holds the target distance
 * and interpolates inside it. Moves create no segment, so jumps between subpaths add no length.
 */
#include "engine/paths/paths.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/overloaded.h"
#include "engine/eval/attr_read.h"
#include "engine/eval/node_eval.h"

namespace engine::paths {

namespace {

double distance(Point a, Point b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

Point lerp(Point a, Point b, double t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

Point position_point(std::pair<double, double> p) { return {p.first, p.second}; }

}  // namespace

// A line is measured exactly. A curve is approximated by the sum of 64 chords, which can fall
// slightly short of the true length. The step 1/64 is exact in binary, so the last sample is at t
// = 1.
double Seg::arc_length() const {
    return std::visit(base::overloaded{
                          [](const LineSeg& l) { return distance(l.start, l.end); },
                          [](const CubicSeg& c) {
                              constexpr double step = 0.015625;  // 1/64: 64 chords
                              double length = 0;
                              Point prev = c.start;
                              for (int i = 1; i <= 64; ++i) {
                                  const Point p = cubic_bezier_point(c.start, c.c1, c.c2, c.end, i * step);
                                  length += distance(prev, p);
                                  prev = p;
                              }
                              return length;
                          },
                      },
                      shape);
}

// The four weights are the Bernstein polynomials and sum to 1. At t = 0 only p0 counts, at t = 1
// only p3.
Point cubic_bezier_point(Point p0, Point c1, Point c2, Point p3, double t) {
    const double u = 1 - t;
    const double w0 = u * u * u;
    const double w1 = 3 * u * u * t;
    const double w2 = 3 * u * t * t;
    const double w3 = t * t * t;
    return {w0 * p0.x + w1 * c1.x + w2 * c2.x + w3 * p3.x, w0 * p0.y + w1 * c1.y + w2 * c2.y + w3 * p3.y};
}

base::Result<Segments> build_segments(EvalCtx& ctx, NodeId id) {
    VL_TRY(const nodes::Node* node, ctx.node(id));
    const auto* path = std::get_if<nodes::Path>(&node->kind);
    if (path == nullptr) return base::Error::format("expected path node, got {}", nodes::debug_string(node->kind));
    VL_DESCEND(ctx, id);

    Segments out;
    // A child adds at most one segment, so this reservation is enough.
    out.segs.reserve(path->children.size());
    Point current;
    std::optional<Point> subpath_start;
    std::optional<Point> first;
    for (NodeId child_id : path->children) {
        VL_TRY(const nodes::Node* child, ctx.node(child_id));
        if (const auto* m = std::get_if<nodes::Move>(&child->kind)) {
            VL_TRY(const auto p, eval::eval_position(m->position, *child, ctx));
            subpath_start = position_point(p);
            if (!first) first = position_point(p);
            current = position_point(p);
        } else if (const auto* l = std::get_if<nodes::Line>(&child->kind)) {
            VL_TRY(const auto p, eval::eval_position(l->position, *child, ctx));
            // A path that draws before any move begins at the initial current point, and that
            // point becomes `first`.
            if (!first) first = current;
            out.segs.push_back(Seg{LineSeg{current, position_point(p)}});
            current = position_point(p);
        } else if (const auto* c = std::get_if<nodes::Cubic>(&child->kind)) {
            VL_TRY(const auto p, eval::eval_position(c->position, *child, ctx));
            VL_TRY(const double c1x, eval::eval_or(c->c1_x, ctx, 0.0));
            VL_TRY(const double c1y, eval::eval_or(c->c1_y, ctx, 0.0));
            VL_TRY(const double c2x, eval::eval_or(c->c2_x, ctx, 0.0));
            VL_TRY(const double c2y, eval::eval_or(c->c2_y, ctx, 0.0));
            const Point end = position_point(p);
            if (!first) first = current;
            // Control offsets are relative: c1 to the start of the curve, c2 to its end. With
            // start (10, 0), end (40, 0) and x offsets 5 and -5, the control points are (15, 0)
            // and (35, 0).
            const Point c1{current.x + c1x, current.y + c1y};
            const Point c2{end.x + c2x, end.y + c2y};
            out.segs.push_back(Seg{CubicSeg{current, c1, c2, end}});
            current = end;
        } else if (std::holds_alternative<nodes::Close>(child->kind)) {
            const Point s = subpath_start.value_or(Point{});
            // Exact comparison; a NaN coordinate counts as different.
            if (!(current.x == s.x && current.y == s.y)) out.segs.push_back(Seg{LineSeg{current, s}});
            // The subpath start is kept, so drawing after a close continues from there without a
            // new move.
            current = s;
        } else {
            return base::Error::format("unexpected node kind in path children: {}", child_id);
        }
    }
    out.first = first.value_or(Point{});
    out.last = current;
    return out;
}

base::Result<Point> point_in_path(EvalCtx& ctx, NodeId node, double t) {
    VL_TRY(const Segments s, build_segments(ctx, node));
    // A path made only of moves has no segments and gives its first move's point for any t.
    if (s.segs.empty() || t <= 0) return s.first;
    if (t >= 1) return s.last;

    std::vector<double> lengths;
    lengths.reserve(s.segs.size());
    double total = -0.0;
    for (const Seg& seg : s.segs) {
        lengths.push_back(seg.arc_length());
        total += lengths.back();
    }
    // With zero total length there is no distance to travel, so the start is returned.
    if (total == 0) return s.first;

    const double target = t * total;
    double acc = 0;
    std::size_t j = 0;
    // The last segment is not tested, so j stays a valid index even if rounding leaves the target
    // just past the summed lengths.
    for (; j + 1 < s.segs.size(); ++j) {
        if (acc + lengths[j] >= target) break;
        acc += lengths[j];
    }
    const double len = lengths[j];
    // With lengths 30 and 10 and t = 0.9, the target is 36. The first segment is passed, acc is
    // 30, and local is 6 / 10 = 0.6 of the second. A zero-length segment uses 0 to avoid dividing
    // by zero. On a cubic, local is used as the curve parameter, so it need not match the same
    // fraction of arc length.
    const double local = len > 0 ? std::clamp((target - acc) / len, 0.0, 1.0) : 0.0;
    return std::visit(base::overloaded{
                          [&](const LineSeg& l) { return lerp(l.start, l.end, local); },
                          [&](const CubicSeg& c) { return cubic_bezier_point(c.start, c.c1, c.c2, c.end, local); },
                      },
                      s.segs[j].shape);
}

}  // namespace engine::paths
