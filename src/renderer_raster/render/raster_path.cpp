/*
 * Turns raw verb lists into normalised paths with their bounds. `build` maps the points of each
 * verb and feeds them in order to a PathBuilder, which repairs the contour structure; `finish`
 * then measures the result and rejects what cannot be drawn. The public functions differ only in
 * the mapping they pass or the verbs they generate.
 */
#include "renderer_raster/render/raster_path.h"

#include <cmath>

#include "renderer_core/path_utils/path_utils.h"

namespace renderer_raster::render {
namespace {

using Kind = PathVerb::Kind;

// Keeps the last move's point and whether a contour is open, because a segment after a close has
// to start a new contour at that point. Calls follow the order of the verbs, and `finish` comes
// last since it moves the list out.
class PathBuilder {
public:
    // The extra slot is for a move implied before the first segment; moves implied after closes
    // may still grow the vector.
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
        // Move (5,5), line (9,5), close, line (5,9) gets a second move to (5,5) before the last
        // line.
        if (!contour_open_) {
            verbs_.push_back(PathVerb::move_to(last_move_x_, last_move_y_));
            contour_open_ = true;
        }
        verbs_.push_back(v);
    }
    void close() {
        if (!verbs_.empty() && verbs_.back().kind != Kind::Close) verbs_.push_back(PathVerb::close());
        // The last move's point is kept, as the next segment may need it.
        contour_open_ = false;
    }

    std::optional<RasterPath> finish() && {
        // A lone move draws nothing. This also guarantees that the box below has been given a
        // point, unless all were NaN, which `finite` catches.
        if (verbs_.size() < 2) return std::nullopt;
        PointExtent e = point_extent(verbs_);
        // The box's own extent must be finite too (points near ±FLT_MAX on both sides).
        if (!e.finite || !std::isfinite(e.box.width()) || !std::isfinite(e.box.height())) return std::nullopt;
        return RasterPath{std::move(verbs_), e.box};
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
                // `map` changes the copy in place, so the caller's verbs stay as they are and the
                // bounds are those of the mapped points.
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
        // Separate outputs are needed: map_point writes `ox` before it reads `x` again for `oy`.
        map_point(t, x, y, ox, oy);
        x = ox;
        y = oy;
    });
}

std::optional<RasterPath> rect_node_path(float w, float h, double radius) {
    // A NaN radius fails this comparison and gives the plain rectangle, as zero and negative ones
    // do.
    if (radius > 0) return verbs_to_raster_path(renderer_core::path_utils::build_rounded_rect_verbs(w, h, float(radius)));
    if (!side_usable(w) || !side_usable(h)) return std::nullopt;
    const PathVerb verbs[] = {PathVerb::move_to(0, 0), PathVerb::line_to(w, 0), PathVerb::line_to(w, h),
                              PathVerb::line_to(0, h), PathVerb::close()};
    return verbs_to_raster_path(verbs);
}

}  // namespace renderer_raster::render
