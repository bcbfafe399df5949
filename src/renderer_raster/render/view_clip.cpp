#include "renderer_raster/render/view_clip.h"

#include <algorithm>
#include <cmath>

#include "base/fault.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/path_contours.h"
#include "renderer_raster/render/stroke_polygons.h"

namespace renderer_raster::render {
namespace {

// The cut keeps this much beyond the view (anti-aliasing needs one pixel) ...
constexpr double kMargin = 16.0;
// ... and curves within this much further out whole, so that a curve crossing the cut is split
// only until its pieces are this small: the pieces replaced by lines then lie beyond the margin.
constexpr double kGap = 16384.0;
// Nothing cut lies beyond this: far enough inside cairo's range for its stroker and rasteriser.
constexpr double kCutLimit = 8388608.0 - 4.0 * kGap;
// A pen reaching further than this from its path is not handed to cairo.
constexpr double kMaxReach = 1048576.0;  // 2^20
// Splitting a curve stops here (each split halves the parameter range).
constexpr int kMaxSplits = 48;

Point map(const cairo_matrix_t& m, Point p) {
    return {m.xx * p.x + m.xy * p.y + m.x0, m.yx * p.x + m.yy * p.y + m.y0};
}

struct Box {
    double l, t, r, b;
    bool contains(const Box& o) const { return o.l >= l && o.r <= r && o.t >= t && o.b <= b; }
    bool meets(const Box& o) const { return o.l <= r && o.r >= l && o.t <= b && o.b >= t; }
};

Box inflate(const DeviceBox& v, double by) {
    auto c = [](double x) { return std::clamp(x, -kCutLimit, kCutLimit); };
    return {c(v.left - by), c(v.top - by), c(v.right + by), c(v.bottom + by)};
}
Box inflate(const Box& v, double by) { return {v.l - by, v.t - by, v.r + by, v.b + by}; }

void split(const Segment& s, Segment& a, Segment& b) {
    Point p01 = lerp(s.p[0], s.p[1], 0.5), p12 = lerp(s.p[1], s.p[2], 0.5), p23 = lerp(s.p[2], s.p[3], 0.5);
    Point p012 = lerp(p01, p12, 0.5), p123 = lerp(p12, p23, 0.5), mid = lerp(p012, p123, 0.5);
    a = {true, {s.p[0], p01, p012, mid}};
    b = {true, {mid, p123, p23, s.p[3]}};
}

Box device_hull(const cairo_matrix_t& m, const Segment& s) {
    Box h{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Point& u : s.p) {
        Point d = map(m, u);
        h = {std::min(h.l, d.x), std::min(h.t, d.y), std::max(h.r, d.x), std::max(h.b, d.y)};
    }
    return h;
}

// The arc length of a cubic (user units), as its flattening measures it.
double arc_length(const Segment& s, int depth = 0) {
    double chord = distance(s.p[0], s.p[3]);
    double polygon = distance(s.p[0], s.p[1]) + distance(s.p[1], s.p[2]) + distance(s.p[2], s.p[3]);
    if (!(polygon - chord > 1e-4 * polygon) || depth >= 10) return (chord + polygon) * 0.5;
    Segment a, b;
    split(s, a, b);
    return arc_length(a, depth + 1) + arc_length(b, depth + 1);
}

// --- Fill: each contour as a polygon (curves within reach kept) clipped to a box ---

struct Vertex {
    Point at;
    bool cubic = false;  // the edge into this vertex
    Point c1{}, c2{};    // its control points when it is a cubic
};

// Clips a closed polygon to one side of the box: side 0..3 = left, top, right, bottom edge.
std::vector<Vertex> clip_side(const std::vector<Vertex>& in, const Box& box, int side) {
    auto inside = [&](Point p) {
        switch (side) {
            case 0: return p.x >= box.l;
            case 1: return p.y >= box.t;
            case 2: return p.x <= box.r;
            default: return p.y <= box.b;
        }
    };
    auto cross = [&](Point p, Point q) {
        double t;
        switch (side) {
            case 0: t = (box.l - p.x) / (q.x - p.x); break;
            case 1: t = (box.t - p.y) / (q.y - p.y); break;
            case 2: t = (box.r - p.x) / (q.x - p.x); break;
            default: t = (box.b - p.y) / (q.y - p.y); break;
        }
        Point c = lerp(p, q, std::clamp(t, 0.0, 1.0));
        // Exactly on the edge, whatever the rounding.
        if (side == 0) c.x = box.l;
        if (side == 1) c.y = box.t;
        if (side == 2) c.x = box.r;
        if (side == 3) c.y = box.b;
        return c;
    };
    std::vector<Vertex> out;
    out.reserve(in.size() + 4);
    for (size_t i = 0; i < in.size(); ++i) {
        const Vertex& prev = in[(i + in.size() - 1) % in.size()];
        const Vertex& cur = in[i];
        bool pin = inside(prev.at), cin = inside(cur.at);
        if (pin && cin) {
            out.push_back(cur);  // a curve is only kept when it lies within the box
        } else if (pin) {
            out.push_back({cross(prev.at, cur.at)});
        } else if (cin) {
            out.push_back({cross(prev.at, cur.at)});
            out.push_back({cur.at});
        }
    }
    return out;
}

// Appends the edges of a user-space cubic to a polygon: whole where it lies within `keep`, as
// its chord where it lies clear of `view` (the chord stays within the curve's hull, so the
// winding of points within `view` does not change), split otherwise.
void add_fill_cubic(std::vector<Vertex>& poly, const cairo_matrix_t& m, const Segment& s, const Box& view,
                    const Box& keep, int depth) {
    Box h = device_hull(m, s);
    if (keep.contains(h)) {
        poly.push_back({map(m, s.p[3]), true, map(m, s.p[1]), map(m, s.p[2])});
    } else if (!view.meets(h) || depth >= kMaxSplits) {
        poly.push_back({map(m, s.p[3])});
    } else {
        Segment a, b;
        split(s, a, b);
        add_fill_cubic(poly, m, a, view, keep, depth + 1);
        add_fill_cubic(poly, m, b, view, keep, depth + 1);
    }
}

// --- Stroke: open pieces of each contour within reach of the view ---

class StrokeCutter {
public:
    StrokeCutter(const cairo_matrix_t& m, const Box& view, const Box& keep) : m_(m), view_(view), keep_(keep) {}

    void contour(const Contour& c, std::vector<DeviceContour>& out) {
        first_ = out.size();
        out_ = &out;
        open_ = false;
        length_ = 0;
        cut_ = false;
        for (const Segment& s : c.segments) segment(s);
        const Point end = c.segments.empty() ? c.start : c.segments.back().p[3];
        if (c.closed && (end.x != c.start.x || end.y != c.start.y)) segment({false, {end, end, end, c.start}});
        if (!c.closed || !open_ || out.size() == first_) return;
        DeviceContour& last = out.back();
        if (!cut_ && out.size() == first_ + 1) {
            last.closed = true;  // drawn whole: its joins stay
            return;
        }
        // Cut, but running through its start: the last piece goes on into the first one, so
        // that the join at the start is drawn. Dashes restart per piece: left as they are.
        DeviceContour& head = out[first_];
        if (!dashed_ && out.size() > first_ + 1 && head.user_offset == 0 && head_at_start_) {
            last.segments.insert(last.segments.end(), head.segments.begin(), head.segments.end());
            head = std::move(last);
            out.pop_back();
        }
    }

    bool dashed_ = false;

private:
    void start(Point device_at, double offset) {
        if (out_->size() == first_) head_at_start_ = offset == 0 && length_ == 0;
        out_->push_back({device_at.x, device_at.y, {}, false, offset});
        open_ = true;
    }
    void stop() {
        if (open_) cut_ = true;
        open_ = false;
    }

    void line(const Segment& s) {
        Point d0 = map(m_, s.p[0]), d1 = map(m_, s.p[3]);
        double len = distance(s.p[0], s.p[3]);
        // Liang–Barsky: the part of d0 → d1 within the view.
        double t0 = 0, t1 = 1, dx = d1.x - d0.x, dy = d1.y - d0.y;
        auto edge = [&](double p, double q) {
            if (p == 0) return q >= 0;
            double r = q / p;
            if (p < 0) {
                if (r > t1) return false;
                t0 = std::max(t0, r);
            } else {
                if (r < t0) return false;
                t1 = std::min(t1, r);
            }
            return true;
        };
        bool any = edge(-dx, d0.x - view_.l) && edge(dx, view_.r - d0.x) && edge(-dy, d0.y - view_.t) &&
                   edge(dy, view_.b - d0.y) && t0 <= t1;
        if (!any) {
            stop();
            cut_ = true;
            length_ += len;
            return;
        }
        if (t0 > 0 || !open_) {
            stop();
            if (t0 > 0) cut_ = true;
            start(lerp(d0, d1, t0), length_ + len * t0);
        }
        Point e = t1 < 1 ? lerp(d0, d1, t1) : d1;
        out_->back().segments.push_back({false, 0, 0, 0, 0, e.x, e.y});
        if (t1 < 1) {
            stop();
            cut_ = true;
        }
        length_ += len;
    }

    void cubic(const Segment& s, int depth) {
        Box h = device_hull(m_, s);
        if (keep_.contains(h)) {
            if (!open_) start(map(m_, s.p[0]), length_);
            Point c1 = map(m_, s.p[1]), c2 = map(m_, s.p[2]), e = map(m_, s.p[3]);
            out_->back().segments.push_back({true, c1.x, c1.y, c2.x, c2.y, e.x, e.y});
            length_ += dashed_ ? arc_length(s) : 0;
        } else if (!view_.meets(h)) {
            stop();
            cut_ = true;
            length_ += dashed_ ? arc_length(s) : 0;
        } else if (depth >= kMaxSplits) {
            line({false, {s.p[0], s.p[0], s.p[0], s.p[3]}});
        } else {
            Segment a, b;
            split(s, a, b);
            cubic(a, depth + 1);
            cubic(b, depth + 1);
        }
    }

    void segment(const Segment& s) {
        if (s.cubic) {
            cubic(s, 0);
        } else {
            line(s);
        }
    }

    const cairo_matrix_t& m_;
    Box view_, keep_;
    std::vector<DeviceContour>* out_ = nullptr;
    size_t first_ = 0;
    bool open_ = false, cut_ = false, head_at_start_ = false;
    double length_ = 0;
};

void append_contours(cairo_t* cr, const std::vector<DeviceContour>& contours) {
    for (const DeviceContour& c : contours) {
        cairo_move_to(cr, c.x, c.y);
        for (const DeviceSegment& s : c.segments) {
            if (s.cubic) {
                cairo_curve_to(cr, s.c1x, s.c1y, s.c2x, s.c2y, s.x, s.y);
            } else {
                cairo_line_to(cr, s.x, s.y);
            }
        }
        if (c.closed) cairo_close_path(cr);
    }
}

bool within(const DeviceBox& b, double limit) {
    return b.left >= -limit && b.right <= limit && b.top >= -limit && b.bottom <= limit;
}

// The largest factor by which the linear part of `m` stretches a length.
double stretch(const cairo_matrix_t& m) {
    double s = (m.xx * m.xx + m.xy * m.xy + m.yx * m.yx + m.yy * m.yy) * 0.5;
    double det = m.xx * m.yy - m.xy * m.yx;
    return std::sqrt(s + std::sqrt(std::max(0.0, s * s - det * det)));
}

// How far from its path the context's pen reaches, in device units.
double pen_reach(cairo_t* cr) {
    cairo_matrix_t pen;
    cairo_get_matrix(cr, &pen);
    double factor = 0.5 * std::sqrt(2.0);  // square caps and bevels
    if (cairo_get_line_join(cr) == CAIRO_LINE_JOIN_MITER) factor = std::max(factor, 0.5 * cairo_get_miter_limit(cr));
    return cairo_get_line_width(cr) * factor * stretch(pen) + 1.0;
}

void set_dash(cairo_t* cr, const std::optional<DashPattern>& dash, double advance) {
    if (!dash) {
        cairo_set_dash(cr, nullptr, 0, 0);
        return;
    }
    const double period = dash->on + dash->off;
    const double dashes[2] = {dash->on, dash->off};
    // Reduced by whole periods: the same phase, and no offset so large that it loses it.
    cairo_set_dash(cr, dashes, 2, advance == 0 ? dash->offset : std::fmod(dash->offset + advance, period));
}

// A stroke whose pen reaches further than cairo's stroker can go, filled as polygons cut to the
// view. The pen is the path's own matrix: the one other pen, the hairline's, reaches a few
// pixels only.
void stroke_wide(cairo_t* cr, const RasterPath& path, const cairo_matrix_t& m, const cairo_matrix_t& pen,
                 const std::optional<DashPattern>& dash) {
    if (pen.xx != m.xx || pen.yx != m.yx || pen.xy != m.xy || pen.yy != m.yy) {
        base::fault("a pen too wide for cairo that is not the path's matrix");
    }
    const Box near = inflate(device_view(cr), kMargin), keep = inflate(near, kGap);
    std::vector<DeviceContour> cut;
    const double width = cairo_get_line_width(cr), miter_limit = cairo_get_miter_limit(cr);
    bool covered = false;
    stroke_polygons(path, width, miter_limit, dash, [&](const std::vector<Point>& polygon) {
        std::vector<Vertex> poly;
        Box hull{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const Point& p : polygon) {
            Point d = map(m, p);
            poly.push_back({d});
            hull = {std::min(hull.l, d.x), std::min(hull.t, d.y), std::max(hull.r, d.x), std::max(hull.b, d.y)};
        }
        if (!near.meets(hull)) return;  // none of it shows
        double area = 0;
        for (size_t i = 0; i < poly.size(); ++i) {
            const Point &a = poly[i].at, &b = poly[(i + 1) % poly.size()].at;
            area += a.x * b.y - b.x * a.y;
        }
        if (area < 0) std::reverse(poly.begin(), poly.end());
        // The pieces are convex: one holding the whole view covers all that can show.
        auto holds = [&](Point q) {
            for (size_t i = 0; i < poly.size(); ++i) {
                const Point &a = poly[i].at, &b = poly[(i + 1) % poly.size()].at;
                if ((b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x) < 0) return false;
            }
            return true;
        };
        if (covered || (holds({near.l, near.t}) && holds({near.r, near.t}) && holds({near.r, near.b}) &&
                        holds({near.l, near.b}))) {
            covered = true;
            return;
        }
        for (int side = 0; side < 4 && poly.size() >= 3; ++side) poly = clip_side(poly, keep, side);
        if (poly.size() < 3) return;
        DeviceContour d{poly.back().at.x, poly.back().at.y, {}, true, 0};
        for (const Vertex& v : poly) d.segments.push_back({false, 0, 0, 0, 0, v.at.x, v.at.y});
        cut.push_back(std::move(d));
    });
    if (covered) cut = {{near.l, near.t, {{false, 0, 0, 0, 0, near.r, near.t}, {false, 0, 0, 0, 0, near.r, near.b},
                                          {false, 0, 0, 0, 0, near.l, near.b}}, true, 0}};
    cairo_new_path(cr);
    cairo_identity_matrix(cr);
    append_contours(cr, cut);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    cairo_set_matrix(cr, &pen);
}

}  // namespace

std::optional<DeviceBox> device_extent(const RasterPath& path, const cairo_matrix_t& m) {
    const PathBounds& b = path.bounds;
    // The box of the four mapped corners holds every mapped point.
    const Point corners[4] = {{b.left, b.top}, {b.right, b.top}, {b.right, b.bottom}, {b.left, b.bottom}};
    DeviceBox e{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Point& c : corners) {
        Point d = map(m, c);
        e = {std::min(e.left, d.x), std::min(e.top, d.y), std::max(e.right, d.x), std::max(e.bottom, d.y)};
    }
    if (!std::isfinite(e.left) || !std::isfinite(e.top) || !std::isfinite(e.right) || !std::isfinite(e.bottom)) {
        return std::nullopt;
    }
    return e;
}

std::vector<DeviceContour> cut_for_fill(const RasterPath& path, const cairo_matrix_t& m, const DeviceBox& view) {
    const Box near = inflate(view, kMargin), keep = inflate(near, kGap);
    std::vector<DeviceContour> out;
    for (const Contour& c : contours_of(path)) {
        std::vector<Vertex> poly;
        poly.push_back({map(m, c.start)});
        for (const Segment& s : c.segments) {
            if (s.cubic) {
                add_fill_cubic(poly, m, s, near, keep, 0);
            } else {
                poly.push_back({map(m, s.p[3])});
            }
        }
        for (int side = 0; side < 4 && poly.size() >= 2; ++side) poly = clip_side(poly, keep, side);
        if (poly.size() < 2) continue;
        // Drawn from the last vertex, so that the first vertex's edge (a curve, maybe) is drawn.
        DeviceContour d{poly.back().at.x, poly.back().at.y, {}, true, 0};
        for (const Vertex& v : poly) {
            d.segments.push_back({v.cubic, v.c1.x, v.c1.y, v.c2.x, v.c2.y, v.at.x, v.at.y});
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<DeviceContour> cut_for_stroke(const RasterPath& path, const cairo_matrix_t& m, const DeviceBox& view,
                                          double reach, bool dashed) {
    const Box near = inflate(view, reach + kMargin), keep = inflate(near, kGap);
    std::vector<DeviceContour> out;
    StrokeCutter cutter(m, near, keep);
    cutter.dashed_ = dashed;
    for (const Contour& c : contours_of(path)) cutter.contour(c, out);
    return out;
}

bool box_representable(const cairo_matrix_t& m, double w, double h) {
    DeviceBox e{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Point& c : {Point{0, 0}, Point{w, 0}, Point{w, h}, Point{0, h}}) {
        Point d = map(m, c);
        e = {std::min(e.left, d.x), std::min(e.top, d.y), std::max(e.right, d.x), std::max(e.bottom, d.y)};
    }
    return within(e, kDirectLimit);  // false for NaN too
}

DeviceBox device_view(cairo_t* cr) {
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    cairo_identity_matrix(cr);
    DeviceBox v;
    cairo_clip_extents(cr, &v.left, &v.top, &v.right, &v.bottom);
    cairo_set_matrix(cr, &saved);
    return v;
}

std::optional<UserBox> visible_part(cairo_t* cr, const cairo_matrix_t& m, double w, double h) {
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    cairo_set_matrix(cr, &m);
    UserBox b;
    cairo_clip_extents(cr, &b.left, &b.top, &b.right, &b.bottom);
    cairo_set_matrix(cr, &saved);
    b = {std::max(b.left, 0.0), std::max(b.top, 0.0), std::min(b.right, w), std::min(b.bottom, h)};
    if (!(b.right > b.left) || !(b.bottom > b.top)) return std::nullopt;
    return b;
}

bool set_fill_path(cairo_t* cr, const RasterPath& path, const cairo_matrix_t& m) {
    cairo_new_path(cr);
    std::optional<DeviceBox> extent = device_extent(path, m);
    if (!extent) return false;
    if (within(*extent, kDirectLimit)) {
        cairo_set_matrix(cr, &m);
        append_path(cr, path);
        return true;
    }
    std::vector<DeviceContour> cut = cut_for_fill(path, m, device_view(cr));
    cairo_identity_matrix(cr);
    append_contours(cr, cut);
    cairo_set_matrix(cr, &m);
    return !cut.empty();
}

void stroke_path(cairo_t* cr, const RasterPath& path, const cairo_matrix_t& m, const std::optional<DashPattern>& dash) {
    cairo_new_path(cr);
    std::optional<DeviceBox> extent = device_extent(path, m);
    if (!extent) return;
    cairo_matrix_t pen;
    cairo_get_matrix(cr, &pen);
    const double reach = pen_reach(cr);
    if (!(reach <= kMaxReach)) {
        stroke_wide(cr, path, m, pen, dash);
        return;
    }
    if (within(*extent, kDirectLimit - reach)) {
        cairo_set_matrix(cr, &m);
        append_path(cr, path);
        cairo_set_matrix(cr, &pen);
        set_dash(cr, dash, 0);
        cairo_stroke(cr);
        return;
    }
    std::vector<DeviceContour> cut = cut_for_stroke(path, m, device_view(cr), reach, dash.has_value());
    if (!dash) {
        cairo_identity_matrix(cr);
        append_contours(cr, cut);
        cairo_set_matrix(cr, &pen);
        set_dash(cr, std::nullopt, 0);
        cairo_stroke(cr);
        return;
    }
    // Dashes restart at every piece: each is stroked with the phase it has on the whole path.
    for (const DeviceContour& c : cut) {
        cairo_identity_matrix(cr);
        append_contours(cr, {c});
        cairo_set_matrix(cr, &pen);
        set_dash(cr, dash, c.user_offset);
        cairo_stroke(cr);
    }
}

}  // namespace renderer_raster::render
