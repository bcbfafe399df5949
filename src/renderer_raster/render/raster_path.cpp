#include "renderer_raster/render/raster_path.h"

#include <cmath>

namespace renderer_raster::render {
namespace {

using Kind = PathVerb::Kind;

class PathBuilder {
public:
    explicit PathBuilder(size_t reserve) { verbs_.reserve(reserve + 1); }

    void move_to(float x, float y) {
        if (!verbs_.empty() && verbs_.back().kind == Kind::MoveTo) {
            verbs_.back() = PathVerb::move_to(x, y);
        } else {
            verbs_.push_back(PathVerb::move_to(x, y));
        }
        last_move_x_ = x;
        last_move_y_ = y;
        contour_open_ = true;
    }
    void segment(const PathVerb& v) {
        if (!contour_open_) {
            verbs_.push_back(PathVerb::move_to(last_move_x_, last_move_y_));
            contour_open_ = true;
        }
        verbs_.push_back(v);
    }
    void close() {
        if (!verbs_.empty() && verbs_.back().kind != Kind::Close) verbs_.push_back(PathVerb::close());
        contour_open_ = false;
    }

    std::optional<RasterPath> finish() && {
        if (verbs_.size() < 2) return std::nullopt;
        float l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
        bool finite = true;
        auto add = [&](float x, float y) {
            finite = finite && std::isfinite(x) && std::isfinite(y);
            l = std::fmin(l, x);
            r = std::fmax(r, x);
            t = std::fmin(t, y);
            b = std::fmax(b, y);
        };
        for (const PathVerb& v : verbs_) {
            switch (v.kind) {
                case Kind::MoveTo:
                case Kind::LineTo: add(v.x1, v.y1); break;
                case Kind::QuadTo: add(v.x1, v.y1); add(v.x2, v.y2); break;
                case Kind::CubicTo: add(v.x1, v.y1); add(v.x2, v.y2); add(v.x3, v.y3); break;
                case Kind::Close: break;
            }
        }
        // The box's own extent must be finite too (points near ±FLT_MAX on both sides).
        if (!finite || !std::isfinite(r - l) || !std::isfinite(b - t)) return std::nullopt;
        return RasterPath{std::move(verbs_), PathBounds{l, t, r, b}};
    }

private:
    std::vector<PathVerb> verbs_;
    float last_move_x_ = 0, last_move_y_ = 0;
    bool contour_open_ = false;
};

template <class Map>
std::optional<RasterPath> build(std::span<const PathVerb> verbs, Map map) {
    if (verbs.empty()) return std::nullopt;
    PathBuilder pb(verbs.size());
    for (const PathVerb& v : verbs) {
        PathVerb m = v;
        switch (v.kind) {
            case Kind::MoveTo:
                map(m.x1, m.y1);
                pb.move_to(m.x1, m.y1);
                break;
            case Kind::LineTo:
                map(m.x1, m.y1);
                pb.segment(PathVerb::line_to(m.x1, m.y1));
                break;
            case Kind::QuadTo:
                map(m.x1, m.y1);
                map(m.x2, m.y2);
                pb.segment(PathVerb::quad_to(m.x1, m.y1, m.x2, m.y2));
                break;
            case Kind::CubicTo:
                map(m.x1, m.y1);
                map(m.x2, m.y2);
                map(m.x3, m.y3);
                pb.segment(PathVerb::cubic_to(m.x1, m.y1, m.x2, m.y2, m.x3, m.y3));
                break;
            case Kind::Close: pb.close(); break;
        }
    }
    return std::move(pb).finish();
}

}  // namespace

std::optional<RasterPath> verbs_to_raster_path(std::span<const PathVerb> verbs) {
    return build(verbs, [](float&, float&) {});
}

std::optional<RasterPath> vector_path_to_raster(std::span<const PathVerb> verbs, const AffineTransform& t) {
    return build(verbs, [&t](float& x, float& y) {
        float ox, oy;
        map_point(t, x, y, ox, oy);
        x = ox;
        y = oy;
    });
}

}  // namespace renderer_raster::render
