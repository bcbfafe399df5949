/*
 * Checks the paint helpers that turn scene colours, gradients, paths and dashes into plain PDF
 * values. No page is rendered: fixed inputs, mostly in tables, go straight into the functions and
 * the returned numbers are compared. NaN, infinity and out-of-range input get as much attention as
 * ordinary values, since each has a defined result.
 */
#include "renderer_pdf/pdf_paint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace renderer_pdf {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(PdfPaint, ChannelAndOpacityRules) {
    struct Case {
        float in;
        uint8_t channel;
        float opacity;
    };
    // Channels truncate instead of rounding: 0.5 × 255 = 127.5 gives 127, and 0.999 gives 254. NaN
    // splits the two rules: a channel becomes 0, but an opacity becomes 1.
    const Case cases[] = {
        {0.0f, 0, 0.0f},       {0.5f, 127, 0.5f},  {1.0f, 255, 1.0f}, {0.999f, 254, 0.999f},
        {-0.2f, 0, 0.0f},      {1.7f, 255, 1.0f},  {kNaN, 0, 1.0f},   {kInf, 255, 1.0f},
        {-kInf, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(channel_byte(c.in), c.channel);
        EXPECT_EQ(opacity_value(c.in), c.opacity);
    }
    EXPECT_EQ(rgb8(Color{1, 0.5f, kNaN, 0}), (Rgb8{255, 127, 0}));
}

TEST(PdfPaint, GradientLinePassesThroughOppositeCorners) {
    struct Case {
        double angle;
        Bounds b;
        float x0, y0, x1, y1;
    };
    // Bounds are x, y, width, height with y growing downwards. For 180° the centre is (60, 45) and
    // half the height is 25, so the line runs from y = 20 to y = 70.
    const Case cases[] = {
        {90, {0, 0, 100, 50}, 0, 25, 100, 25},      // left to right
        {0, {0, 0, 100, 50}, 50, 50, 50, 0},        // bottom edge up to the top edge
        {180, {10, 20, 100, 50}, 60, 20, 60, 70},   // top down
        {45, {0, 0, 100, 100}, 0, 100, 100, 0},     // bottom-left corner to top-right corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        std::optional<GradientLine> g = gradient_line(c.angle, c.b);
        ASSERT_TRUE(g);
        EXPECT_NEAR(g->x0, c.x0, 1e-3);
        EXPECT_NEAR(g->y0, c.y0, 1e-3);
        EXPECT_NEAR(g->x1, c.x1, 1e-3);
        EXPECT_NEAR(g->y1, c.y1, 1e-3);
    }
    EXPECT_FALSE(gradient_line(std::nan(""), {0, 0, 10, 10}));
    EXPECT_FALSE(gradient_line(0, {0, 0, 10, kInf}));
}

TEST(PdfPaint, GradientOffsetOutsideTheUnitBecomesZero) {
    EXPECT_EQ(gradient_offset(0.25), 0.25f);
    EXPECT_EQ(gradient_offset(1.0), 1.0f);
    EXPECT_EQ(gradient_offset(1.5), 0.0f);
    EXPECT_EQ(gradient_offset(-0.1), 0.0f);
    EXPECT_EQ(gradient_offset(std::nan("")), 0.0f);
}

TEST(PdfPaint, VerbBoundsCountControlPointsAndSkipNaN) {
    using V = PathVerb;
    // The control points at y = 40 and y = -10 set the height of 50, and the quad's control point
    // sets the right edge at 30. The NaN point is dropped whole; its y of 100 would otherwise
    // stretch the box.
    const V verbs[] = {V::move_to(5, 5), V::cubic_to(0, 40, 10, -10, 20, 5), V::line_to(kNaN, 100), V::close(),
                       V::quad_to(30, 5, 25, 6)};
    EXPECT_EQ(verb_bounds(verbs), (Bounds{0, -10, 30, 50}));
    EXPECT_EQ(verb_bounds({}), (Bounds{0, 0, 0, 0}));
    const V only_nan[] = {V::move_to(kNaN, 1)};
    EXPECT_EQ(verb_bounds(only_nan), (Bounds{0, 0, 0, 0}));
}

TEST(PdfPaint, DashRuleOfTheRasterRenderer) {
    struct Case {
        float on, off, offset;
        double length;
        bool usable;
    };
    // One zero length is fine, but two zeros never advance along the path.
    const Case cases[] = {
        {10, 5, 0, 100, true},    {0, 5, 3, 100, true},    {-1, 5, 0, 100, false}, {5, -1, 0, 100, false},
        {0, 0, 0, 100, false},    {kNaN, 5, 0, 100, false}, {kInf, 5, 0, 100, false}, {10, 5, kNaN, 100, false},
        {1e-3f, 1e-3f, 0, 1e9, false},  // billions of dashes: drawn solid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.on << ", " << c.off << ", " << c.offset);
        EXPECT_EQ(dash_usable(c.on, c.off, c.offset, c.length), c.usable);
    }
}

}  // namespace
}  // namespace renderer_pdf
