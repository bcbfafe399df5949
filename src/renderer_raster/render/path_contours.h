#pragma once
// The contours of a path in double precision, as the cut to the view and the outlines of wide
// strokes walk them. Included only by .cpp files of the renderers.

#include <cmath>
#include <vector>

#include "renderer_raster/render/raster_path.h"

namespace renderer_raster::render {

struct Point {
    double x = 0, y = 0;
};

inline Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

inline double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// A segment in user coordinates: a line to p[3], or a cubic p[0] → p[1], p[2] → p[3].
struct Segment {
    bool cubic = false;
    Point p[4];
};
struct Contour {
    Point start;
    std::vector<Segment> segments;
    bool closed = false;
};

// The contours of a path in user coordinates, quadratics raised to cubics. A closed contour
// keeps its closing line implicit.
std::vector<Contour> contours_of(const RasterPath& path);

}  // namespace renderer_raster::render
