/*
 * Checks how a list of path verbs becomes a raster path, comparing the result verb for verb with a
 * hand-written list. One conversion normalises the verbs as they stand and gives no path when
 * nothing drawable is left or the box cannot be measured; the other also maps the points through
 * an affine transform. Both return an optional, so a test asserts that it holds a path before
 * reading verbs or bounds.
 */
#include "renderer_raster/render/raster_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace renderer_raster::render {
namespace {

using V = PathVerb;

struct Case {
    const char* name;
    std::vector<PathVerb> in;
    std::optional<std::vector<PathVerb>> out;  // none: no path
};

TEST(VerbsToRasterPath, BuildingRules) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both end points are finite, but a box from -max to max is twice max wide, which overflows a
    // float, so finite points alone do not make a path acceptable.
    const float big = std::numeric_limits<float>::max();
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"single move", {V::move_to(1, 1)}, std::nullopt},
        {"close only", {V::close()}, std::nullopt},
        {"line without move starts at origin", {V::line_to(5, 5)}, std::vector{V::move_to(0, 0), V::line_to(5, 5)}},
        {"move after move replaces it",
         {V::move_to(1, 1), V::move_to(2, 2), V::line_to(3, 3)},
         std::vector{V::move_to(2, 2), V::line_to(3, 3)}},
        {"line after close reopens at the last move",
         {V::move_to(1, 2), V::line_to(3, 4), V::close(), V::line_to(5, 6)},
         std::vector{V::move_to(1, 2), V::line_to(3, 4), V::close(), V::move_to(1, 2), V::line_to(5, 6)}},
        {"doubled close kept once",
         {V::move_to(0, 0), V::line_to(1, 1), V::close(), V::close()},
         std::vector{V::move_to(0, 0), V::line_to(1, 1), V::close()}},
        {"leading close dropped", {V::close(), V::line_to(1, 1)}, std::vector{V::move_to(0, 0), V::line_to(1, 1)}},
        {"non-finite point", {V::move_to(0, 0), V::line_to(nan, 1)}, std::nullopt},
        {"infinite control point", {V::move_to(0, 0), V::quad_to(inf, 0, 1, 1)}, std::nullopt},
        {"box wider than the float range", {V::move_to(-big, 0), V::line_to(big, 0)}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = verbs_to_raster_path(c.in);
        // Must stop here on a mismatch: the comparison below dereferences the expected list
        // whenever a path came back.
        ASSERT_EQ(p.has_value(), c.out.has_value()) << c.name;
        if (p) {
            EXPECT_EQ(p->verbs, *c.out) << c.name;
        }
    }
}

TEST(VerbsToRasterPath, BoundsIncludeControlPoints) {
    // The curve runs from (0, 0) to (10, 4), yet left -5 and bottom 10 come from the first control
    // point, right 20 and top -3 from the second.
    std::vector<PathVerb> verbs = {V::move_to(0, 0), V::cubic_to(-5, 10, 20, -3, 10, 4)};
    auto p = verbs_to_raster_path(verbs);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bounds.left, -5);
    EXPECT_EQ(p->bounds.top, -3);
    EXPECT_EQ(p->bounds.right, 20);
    EXPECT_EQ(p->bounds.bottom, 10);
}

TEST(VectorPathToRaster, MapsEveryPoint) {
    std::vector<PathVerb> verbs = {V::move_to(1, 0), V::quad_to(0, 1, 2, 2), V::cubic_to(1, 1, 2, 2, 3, 3)};
    // The quad's control point (0, 1) goes to (2·0 + 10, 3·1 + 20) = (10, 23).
    AffineTransform t{2, 0, 0, 3, 10, 20};  // scale (2, 3), then move by (10, 20)
    auto p = vector_path_to_raster(verbs, t);
    ASSERT_TRUE(p);
    std::vector<PathVerb> want = {V::move_to(12, 20), V::quad_to(10, 23, 14, 26), V::cubic_to(12, 23, 14, 26, 16, 29)};
    EXPECT_EQ(p->verbs, want);
    // A transform that collapses everything still gives a path (with a zero-size box).
    auto flat = vector_path_to_raster(verbs, AffineTransform{0, 0, 0, 0, 5, 5});
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->bounds.width(), 0);
}

}  // namespace
}  // namespace renderer_raster::render
