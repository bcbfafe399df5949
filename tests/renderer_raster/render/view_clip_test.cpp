/*
 * Checks that cutting paths with coordinates around 1e15 down to a small device view leaves the
 * picture in that view unchanged. For fills, a path goes through cut_for_fill, its contours become
 * polygons again, and their winding numbers are compared with those of the uncut points on a grid.
 * For strokes, the tests check that the visible part remains, that it knows its distance along the
 * path and that a closed contour stays closed.
 */
#include "renderer_raster/render/view_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace renderer_raster::render {
namespace {

using V = PathVerb;

struct Pt {
    double x, y;
};

// The non-zero winding number of (x, y) for closed polygons, by signed crossings of the ray to
// the right.
int winding(const std::vector<std::vector<Pt>>& polygons, double x, double y) {
    // An edge counts when just one of its ends has a y at or below the sample, so a vertex on the
    // ray isn't counted twice and a horizontal edge never reaches the division. For the first
    // triangle at (50, 50), only the right edge crosses to the right, at about x = 5e14 with y
    // growing, which gives 1.
    int w = 0;
    for (const auto& poly : polygons) {
        for (size_t i = 0; i < poly.size(); ++i) {
            Pt a = poly[i], b = poly[(i + 1) % poly.size()];
            if ((a.y <= y) == (b.y <= y)) continue;
            double cross_x = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
            if (cross_x > x) w += b.y > a.y ? 1 : -1;
        }
    }
    return w;
}

std::vector<std::vector<Pt>> polygons_of(const std::vector<DeviceContour>& contours) {
    std::vector<std::vector<Pt>> out;
    for (const DeviceContour& c : contours) {
        std::vector<Pt> p{{c.x, c.y}};
        for (const DeviceSegment& s : c.segments) {
            // Only end points are copied, so a cubic would silently become its chord and spoil the
            // comparison.
            EXPECT_FALSE(s.cubic);
            p.push_back({s.x, s.y});
        }
        out.push_back(std::move(p));
    }
    return out;
}

RasterPath polygon_path(const std::vector<Pt>& points) {
    std::vector<PathVerb> verbs{V::move_to(float(points[0].x), float(points[0].y))};
    for (size_t i = 1; i < points.size(); ++i) verbs.push_back(V::line_to(float(points[i].x), float(points[i].y)));
    verbs.push_back(V::close());
    return *verbs_to_raster_path(verbs);
}

TEST(CutForFill, KeepsTheWindingOfEveryPointInView) {
    struct Case {
        const char* name;
        std::vector<Pt> points;
    };
    const Case cases[] = {
        {"triangle around the view", {{-1e15, -1e15}, {1e15, -1e15}, {0, 1e15}}},
        {"the same, the other way round", {{0, 1e15}, {1e15, -1e15}, {-1e15, -1e15}}},
        {"edge crossing the view diagonally", {{-1e15, -1e15}, {1e15, 1e15}, {-1e15, 1e15}}},
        {"star winding twice in its middle",
         {{50, -1e14}, {1e14, 9e13}, {-1e14, -3e13}, {1e14, -3e13}, {-1e14, 9e13}}},
        {"thin sliver through the view", {{-1e16, 40}, {1e16, 60}, {1e16, 61}}},
    };
    const DeviceBox view{0, 0, 100, 100};
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    for (const Case& c : cases) {
        RasterPath path = polygon_path(c.points);
        std::vector<Pt> as_floats;
        // polygon_path narrows the points to float, and 1e15 has no exact float. The reference
        // polygon takes the same rounding, so that only the cutting can make a difference.
        for (const Pt& p : c.points) as_floats.push_back({double(float(p.x)), double(float(p.y))});
        auto cut = cut_for_fill(path, identity, view);
        auto polygons = polygons_of(cut);
        for (const auto& poly : polygons) {
            for (const Pt& p : poly) {
                EXPECT_LT(std::fabs(p.x), 8388608.0) << c.name;
                EXPECT_LT(std::fabs(p.y), 8388608.0) << c.name;
            }
        }
        for (double y = -5.25; y < 110; y += 7) {  // off the diagonals of the cases
            for (double x = -8.5; x < 110; x += 7) {
                EXPECT_EQ(winding(polygons, x, y), winding({as_floats}, x, y)) << c.name << " at " << x << "," << y;
            }
        }
    }
}

TEST(CutForFill, CurvesNearTheViewStayCurves) {
    // A circle of radius 40 in the view and a far-away cubic in one contour: the circle's
    // cubics come through whole, the far one is cut.
    const float k = 0.5522848f * 40;
    std::vector<PathVerb> verbs{V::move_to(90, 50), V::cubic_to(90, 50 + k, 50 + k, 90, 50, 90),
                                V::cubic_to(50 - k, 90, 10, 50 + k, 10, 50),
                                V::cubic_to(1e15f, -1e15f, 1e15f, 1e15f, 90, 50), V::close()};
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    auto cut = cut_for_fill(*verbs_to_raster_path(verbs), identity, {0, 0, 100, 100});
    ASSERT_EQ(cut.size(), 1u);
    int cubics = 0;
    // Counts the cubics, as true adds 1. The two quarter arcs must survive; whether pieces of the
    // far curve are cubics too is left open.
    for (const DeviceSegment& s : cut[0].segments) cubics += s.cubic;
    EXPECT_GE(cubics, 2);
}

TEST(CutForStroke, PiecesCarryTheirLengthAlongThePath) {
    // A line 2e15 long, scaled by 2 into the device, crossing a 100-wide view at y = 50.
    std::vector<PathVerb> verbs{V::move_to(-5e14f, 25), V::line_to(5e14f, 25)};
    cairo_matrix_t scale;
    cairo_matrix_init_scale(&scale, 2, 2);
    auto cut = cut_for_stroke(*verbs_to_raster_path(verbs), scale, {0, 0, 100, 100}, 3, true);
    ASSERT_EQ(cut.size(), 1u);
    const DeviceContour& piece = cut[0];
    ASSERT_EQ(piece.segments.size(), 1u);
    EXPECT_LT(piece.x, 0);
    EXPECT_GT(piece.segments[0].x, 100);
    // The start lies less than 100 pixels outside the view. If it were at device x = -10, that is
    // user x = -5, the offset would be about 5e14 - 5. Floats near 5e14 are over 33 million apart,
    // so the tolerance of 1 needs a double.
    EXPECT_LT(std::fabs(piece.x), 100);
    // In user units: from -5e14 to the piece's start (device x / 2).
    EXPECT_NEAR(piece.user_offset, double(float(5e14f)) + piece.x / 2, 1.0);
}

TEST(CutForStroke, ClosedContourInViewStaysClosed) {
    std::vector<PathVerb> verbs{V::move_to(10, 10), V::line_to(90, 10), V::line_to(90, 90), V::close(),
                                V::move_to(1e15f, 0), V::line_to(2e15f, 0)};
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    auto cut = cut_for_stroke(*verbs_to_raster_path(verbs), identity, {0, 0, 100, 100}, 3, false);
    // The second contour is level with the view's top edge but far to its right, so it must vanish
    // entirely.
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_TRUE(cut[0].closed);
    EXPECT_EQ(cut[0].segments.size(), 3u);  // the closing line made explicit
}

}  // namespace
}  // namespace renderer_raster::render
