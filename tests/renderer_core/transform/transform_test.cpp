/*
 * Checks how affine maps compose and how a box's position, scale, rotation and pivot become one
 * matrix. Expected points are written out by hand and compared with what a small local helper gets
 * from the matrix. Points may differ by 1e-4, while the checks on float rounding and on the
 * node-box wrapper demand exact equality.
 */
#include "renderer_core/transform/transform.h"

#include <cmath>

#include <gtest/gtest.h>

namespace renderer_core::transform {
namespace {

struct Pt {
    float x, y;
};

// (a, b) is where the x axis goes, (c, d) where the y axis goes and (e, f) the offset; the brace
// lists in these tests rely on that member order.
Pt apply(const AffineTransform& t, Pt p) { return {t.a * p.x + t.c * p.y + t.e, t.b * p.x + t.d * p.y + t.f}; }

AffineTransform translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
AffineTransform scale(float sx, float sy) { return {sx, 0, 0, sy, 0, 0}; }

// The point is copied into p_ first, so an argument containing a call is evaluated once.
#define EXPECT_PT_NEAR(p, ex, ey)           \
    do {                                    \
        const Pt p_ = (p);                  \
        EXPECT_NEAR(p_.x, (ex), 1e-4) << #p; \
        EXPECT_NEAR(p_.y, (ey), 1e-4) << #p; \
    } while (0)

TEST(AffineTransformConcat, AppliesSelfFirst) {
    // With a first, (0, 0) moves to (1, 0) and is doubled to (2, 0); with b first, the origin
    // stays put and then moves to (1, 0).
    const AffineTransform a = translate(1, 0), b = scale(2, 2);
    EXPECT_PT_NEAR(apply(a.concat(b), {0, 0}), 2, 0);
    EXPECT_PT_NEAR(apply(b.concat(a), {0, 0}), 1, 0);
    // Composition agrees with applying one transform after the other, for a general pair.
    const AffineTransform m{0.5f, 0.25f, -1.5f, 2, 3, -4}, n{1.25f, -0.5f, 0.75f, 0.5f, -2, 7};
    // Both routes take (3, -5) through m to (12, -13.25) and on through n to (3.0625, -5.625).
    const Pt p{3, -5};
    const Pt q = apply(m.concat(n), p), r = apply(n, apply(m, p));
    EXPECT_NEAR(q.x, r.x, 1e-4);
    EXPECT_NEAR(q.y, r.y, 1e-4);
    EXPECT_EQ(AffineTransform::identity().concat(m), m);
    EXPECT_EQ(m.concat(AffineTransform::identity()), m);
}

TEST(PositionalTransform, RotationAboutPivot) {
    const AffineTransform t = positional_transform(AffineTransform::identity(), 0, 0, 1, 1, 90, 10, 0);
    EXPECT_PT_NEAR(apply(t, {10, 0}), 10, 0);
    EXPECT_PT_NEAR(apply(t, {20, 0}), 10, 10);  // positive angles turn clockwise with y down
}

TEST(PositionalTransform, Table) {
    struct Case {
        const char* what;
        AffineTransform parent;
        double x, y, sx, sy, rot;
        float px, py;
        Pt in, out;
    };
    // In the second pivot case (0, 0) goes to (0 - 10) × 2 + 10 = -10 and (0 - 10) × 3 + 10 = -20.
    const Case cases[] = {
        {"translation", {}, 5, 7, 1, 1, 0, 0, 0, {1, 1}, {6, 8}},
        {"scale about pivot keeps the pivot", {}, 0, 0, 2, 3, 0, 10, 10, {10, 10}, {10, 10}},
        {"scale about pivot", {}, 0, 0, 2, 3, 0, 10, 10, {0, 0}, {-10, -20}},
        {"pivot lands at x + pivot_x", {}, 5, 6, 2, 2, 45, 3, 4, {3, 4}, {8, 10}},
        {"scale before rotation", {}, 0, 0, 2, 1, 90, 0, 0, {1, 0}, {0, 2}},
        {"parent applies last", translate(100, 0), 5, 0, 2, 2, 0, 0, 0, {1, 1}, {107, 2}},
        {"parent scale applies to the placed box", scale(2, 2), 5, 0, 1, 1, 0, 0, 0, {0, 0}, {10, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_PT_NEAR(apply(positional_transform(c.parent, c.x, c.y, c.sx, c.sy, c.rot, c.px, c.py), c.in),
                       c.out.x, c.out.y);
    }
}

TEST(PositionalTransform, ThirtyTwoBitArithmetic) {
    // The angle is converted with a 32-bit π/180, so 90° is not exactly a quarter turn.
    const AffineTransform t = positional_transform(AffineTransform::identity(), 0, 0, 1, 1, 90, 0, 0);
    const float theta = 90.0f * 0.017453292f;
    EXPECT_EQ(t.a, std::cos(theta));
    EXPECT_EQ(t.b, std::sin(theta));
    EXPECT_EQ(t.c, -std::sin(theta));
    // Inputs are narrowed before they are added.
    const AffineTransform u = positional_transform(AffineTransform::identity(), 0.1, 0, 1, 1, 0, 0.2f, 0);
    // The float sum rounds up, so taking 0.2f off again leaves about 0.100000009 and not 0.1f.
    // Exact equality therefore also pins the order: the pivot is added before it is removed.
    EXPECT_EQ(u.e, (0.1f + 0.2f) - 0.2f);
}

TEST(TransformNodeBox, MatchesPositionalTransform) {
    scene::NodeBox b;
    b.x = 12, b.y = -3, b.width = 100, b.height = 50, b.scale_x = 1.5, b.scale_y = 0.5, b.rotation = 30;
    b.pivot_x = 50, b.pivot_y = 25;
    // A z level is set to show that it has no effect on the matrix.
    b.z_level = scene::Inheritable<double>::own(9);
    const AffineTransform parent{0.5f, 0.25f, -1.5f, 2, 3, -4};
    EXPECT_EQ(transform_node_box(b, parent), positional_transform(parent, 12, -3, 1.5, 0.5, 30, 50, 25));
    // Size plays no part.
    scene::NodeBox c = b;
    c.width = 1, c.height = 1;
    EXPECT_EQ(transform_node_box(c, parent), transform_node_box(b, parent));
}

}  // namespace
}  // namespace renderer_core::transform
