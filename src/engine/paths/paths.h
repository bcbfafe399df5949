#pragma once
// Path measurement: a path node's command children as measured segments, their lengths, and the
// point at a fraction of the total length (the operators path_len, path_x and path_y).
// Everything is rebuilt on every call; nothing is cached.

#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "engine/eval/eval_ctx.h"

namespace engine::paths {

using eval::EvalCtx;
using nodes::NodeId;

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct LineSeg {
    Point start, end;
};
// Control points absolute.
struct CubicSeg {
    Point start, c1, c2, end;
};

// One measured piece of a path.
struct Seg {
    std::variant<LineSeg, CubicSeg> shape;

    // A line's Euclidean length; a cubic's as the polyline through the curve at t = i/64,
    // i = 0 … 64.
    double arc_length() const;
};

struct Segments {
    std::vector<Seg> segs;  // in path order
    Point first;            // the start of the path: its first move, or (0, 0)
    Point last;             // the final current point
};

// The segments of path node `node`: a move starts a subpath (no segment); a line and a cubic
// add a segment from the current point (the cubic's controls relative to its start and end); a
// close adds the line back to the subpath start (or (0, 0)) unless already there. Command
// positions are read directly (absent: 0), the control offsets guarded with default 0. Fails
// with "node {} not found", "expected path node, got {}" (the kind's diagnostic form) or
// "unexpected node kind in path children: {}" (the child's id), or an attribute's error.
base::Result<Segments> build_segments(EvalCtx& ctx, NodeId node);

// The point at fraction t of the path's length: t ≤ 0, no segments or a zero total give the
// first point, t ≥ 1 the last; otherwise the segment where t × total falls, at the fraction of
// its own length taken as its parameter. Errors of build_segments.
base::Result<Point> point_in_path(EvalCtx& ctx, NodeId node, double t);

// u³·p0 + 3u²t·c1 + 3ut²·c2 + t³·p3 with u = 1 − t.
Point cubic_bezier_point(Point p0, Point c1, Point c2, Point p3, double t);

}  // namespace engine::paths
