/*
 * Walks a normalised verb list once, tracking the current point in `at`, and gathers each run of
 * segments into a contour. Curves all leave as cubics, so callers handle only lines and cubics.
 */
#include "renderer_raster/render/path_contours.h"

namespace renderer_raster::render {

std::vector<Contour> contours_of(const RasterPath& path) {
    using Kind = PathVerb::Kind;
    std::vector<Contour> out;
    Point at;
    for (const PathVerb& v : path.verbs) {
        switch (v.kind) {
            case Kind::MoveTo:
                out.push_back({{v.x1, v.y1}, {}, false});
                at = {v.x1, v.y1};
                break;
            case Kind::LineTo:
                // A list from verbs_to_raster_path opens with a move, so this matters only for a
                // RasterPath filled in some other way.
                if (out.empty()) out.push_back({at, {}, false});
                out.back().segments.push_back({false, {at, at, at, {v.x1, v.y1}}});
                at = {v.x1, v.y1};
                break;
            case Kind::QuadTo: {
                if (out.empty()) out.push_back({at, {}, false});
                Point q{v.x1, v.y1}, e{v.x2, v.y2};
                // Each control point lies two thirds of the way from an end to `q`: (0,0), (3,3),
                // (6,0) gives controls (2,2) and (4,2).
                out.back().segments.push_back({true, {at, lerp(at, q, 2.0 / 3.0), lerp(e, q, 2.0 / 3.0), e}});
                at = e;
                break;
            }
            case Kind::CubicTo:
                if (out.empty()) out.push_back({at, {}, false});
                out.back().segments.push_back({true, {at, {v.x1, v.y1}, {v.x2, v.y2}, {v.x3, v.y3}}});
                at = {v.x3, v.y3};
                break;
            case Kind::Close:
                if (!out.empty()) {
                    out.back().closed = true;
                    at = out.back().start;
                }
                break;
        }
    }
    return out;
}
}  // namespace renderer_raster::render
