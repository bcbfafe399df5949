#include "renderer_raster/render/stroke_polygons.h"

#include <cmath>

namespace renderer_raster::render {
namespace {

// The outline of a stroke of width `width` along an open or closed polyline (butt caps, miter
// joins up to `miter_limit`, bevels beyond) as polygons: a quadrilateral per segment and a wedge
// per join. Their non-zero union, each oriented alike, is the stroke.
void polyline_outline(const std::vector<Point>& line, bool closed, double width, double miter_limit,
                      const PolygonSink& out) {
    const double half = width * 0.5;
    struct Edge {
        Point a, b, n;  // from a to b, with the unit normal n
    };
    std::vector<Edge> edges;
    for (size_t i = 1; i < line.size(); ++i) {
        double dx = line[i].x - line[i - 1].x, dy = line[i].y - line[i - 1].y, len = std::hypot(dx, dy);
        if (!(len > 0)) continue;
        edges.push_back({line[i - 1], line[i], {-dy / len, dx / len}});
    }
    auto off = [&](Point p, Point n, double k) { return Point{p.x + n.x * half * k, p.y + n.y * half * k}; };
    for (const Edge& e : edges) {
        out({off(e.a, e.n, 1), off(e.b, e.n, 1), off(e.b, e.n, -1), off(e.a, e.n, -1)});
    }
    size_t joins = edges.empty() ? 0 : (closed ? edges.size() : edges.size() - 1);
    for (size_t i = 0; i < joins; ++i) {
        const Edge& e1 = edges[i];
        const Edge& e2 = edges[(i + 1) % edges.size()];
        double turn = e1.n.x * e2.n.y - e1.n.y * e2.n.x;
        if (turn == 0) continue;
        double k = turn > 0 ? -1 : 1;  // the outer side of the turn
        Point v = e2.a, n1{e1.n.x * k, e1.n.y * k}, n2{e2.n.x * k, e2.n.y * k};
        Point u{n1.x + n2.x, n1.y + n2.y};
        double uu = u.x * u.x + u.y * u.y;
        std::vector<Point> wedge{v, off(v, n1, 1)};
        // Mitered while the miter length over the width, 2 / |n1 + n2|, is within the limit.
        if (uu > 0 && 2.0 / std::sqrt(uu) <= miter_limit) {
            wedge.push_back({v.x + width * u.x / uu, v.y + width * u.y / uu});
        }
        wedge.push_back(off(v, n2, 1));
        out(wedge);
    }
}

// The "on" runs of a dash pattern along a polyline, each handed to `run` as a polyline.
void dash_runs(const std::vector<Point>& line, const DashPattern& dash,
               const std::function<void(const std::vector<Point>&)>& run) {
    const double period = dash.on + dash.off;
    double phase = std::fmod(dash.offset, period);
    if (phase < 0) phase += period;
    std::vector<Point> current;
    bool on = phase < dash.on;
    double left = on ? dash.on - phase : period - phase;  // length until the pattern switches
    if (on) current.push_back(line.front());
    for (size_t i = 1; i < line.size(); ++i) {
        Point a = line[i - 1], b = line[i];
        double len = distance(a, b), done = 0;
        while (len - done > left) {
            done += left;
            Point at = lerp(a, b, done / len);
            if (on) {
                current.push_back(at);
                run(current);
                current.clear();
            } else {
                current.push_back(at);
            }
            on = !on;
            left = on ? dash.on : dash.off;
        }
        left -= len - done;
        if (on) current.push_back(b);
    }
    if (on) run(current);
}

}  // namespace

void stroke_polygons(const RasterPath& path, double width, double miter_limit, const std::optional<DashPattern>& dash,
                     const PolygonSink& out) {
    constexpr int kCurvePieces = 64;
    for (const Contour& c : contours_of(path)) {
        std::vector<Point> line{c.start};
        for (const Segment& s : c.segments) {
            if (!s.cubic) {
                line.push_back(s.p[3]);
                continue;
            }
            for (int i = 1; i <= kCurvePieces; ++i) {
                double t = double(i) / kCurvePieces, u = 1 - t;
                double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
                line.push_back({w0 * s.p[0].x + w1 * s.p[1].x + w2 * s.p[2].x + w3 * s.p[3].x,
                                w0 * s.p[0].y + w1 * s.p[1].y + w2 * s.p[2].y + w3 * s.p[3].y});
            }
        }
        if (c.closed) line.push_back(c.start);
        if (!dash) {
            polyline_outline(line, c.closed, width, miter_limit, out);
            continue;
        }
        dash_runs(line, *dash,
                  [&](const std::vector<Point>& run) { polyline_outline(run, false, width, miter_limit, out); });
    }
}

}  // namespace renderer_raster::render
