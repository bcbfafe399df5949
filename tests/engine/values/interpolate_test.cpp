/*
 * Pins how each value type behaves between two keyframes at a fraction t, which an overshooting
 * ease may carry past 1. Numbers and colours blend linearly without clamping, while booleans and
 * texts stay at the earlier value. Paints blend where their shapes match and otherwise switch at
 * the end.
 */
#include "engine/values/interpolate.h"

#include <gtest/gtest.h>

#include "engine/values/debug.h"

namespace engine::values {
namespace {

TEST(Interpolate, Numbers) {
    // The fraction is not clamped: 10 + (20 - 10) * 1.1 gives 21.
    struct Row {
        double a, b, t, expected;
    } rows[] = {
        {10, 20, 0.25, 12.5}, {10, 20, 1.1, 21}, {10, 20, 0, 10}, {10, 20, 1, 20}, {-5, 5, 0.5, 0}, {3, 3, 0.7, 3},
    };
    for (const Row& r : rows) EXPECT_DOUBLE_EQ(interpolate(r.a, r.b, r.t), r.expected) << r.a << " " << r.b << " " << r.t;
}

TEST(Interpolate, BooleansAndTextsKeepTheEarlierValue) {
    // Even at 1.0 and beyond the later value is not taken, unlike paints of different shape.
    for (double t : {0.0, 0.5, 0.99, 1.0, 1.2}) {
        EXPECT_TRUE(interpolate(true, false, t));
        EXPECT_FALSE(interpolate(false, true, t));
    }
    const Text a = renderer_core::scene::make_text("a");
    const Text b = renderer_core::scene::make_text("b");
    EXPECT_EQ(interpolate(a, b, 0.99), a);  // the same shared string, not a copy
    EXPECT_EQ(interpolate(a, b, 1.0), a);
}

TEST(Interpolate, ColoursIn32BitFloatsWithoutClamping) {
    const Color black{0, 0, 0, 1};
    const Color orange{1, 0.5f, 0, 1};
    EXPECT_EQ(interpolate(black, orange, 0.5), (Color{0.5f, 0.25f, 0, 1}));
    // The fraction is narrowed to float before use: 0.1 becomes 0.100000001490116…
    const Color tenth = interpolate(Color{0, 0, 0, 0}, Color{1, 1, 1, 1}, 0.1);
    // Exact equality is intended: it would fail if the result differed from 0.1f by a single
    // rounding step.
    EXPECT_EQ(tenth.r, 0.1f);
    // An overshooting ease carries components past the ends.
    const Color over = interpolate(Color{0, 0, 0, 1}, Color{1, 1, 1, 1}, 1.087);
    EXPECT_FLOAT_EQ(over.r, 1.087f);
    // Both ends have alpha 1, so their difference is 0 and the overshoot has nothing to scale.
    EXPECT_EQ(over.a, 1.0f);
}

LinearGradient gradient(std::vector<GradientStop> stops, double angle) { return LinearGradient{std::move(stops), angle}; }

TEST(Interpolate, Paints) {
    const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1}, white{1, 1, 1, 1}, black{0, 0, 0, 1};
    const Color mid{0.5f, 0, 0.5f, 1};
    struct Row {
        const char* what;
        Paint a, b;
        double t;
        Paint expected;
    };
    // Gradients match when their stop counts are equal, even if both are zero. Their colours are
    // then mixed pairwise, red and blue at 0.5 giving (0.5, 0, 0.5), while offsets and angle stay
    // those of a. For other pairings a holds at 0.999 and b appears at 1.0.
    const Row rows[] = {
        {"solid to solid", red, blue, 0.5, mid},
        {"gradients of equal length: a's offsets and angle, mixed colours",
         gradient({{0, red}, {1, white}}, 0), gradient({{0.2, blue}, {0.8, black}}, 90), 0.5,
         gradient({{0, mid}, {1, Color{0.5f, 0.5f, 0.5f, 1}}}, 0)},
        {"empty gradients", gradient({}, 30), gradient({}, 60), 0.5, gradient({}, 30)},
        {"solid to gradient before the end", red, gradient({{0, blue}}, 0), 0.999, red},
        {"solid to gradient at the end", red, gradient({{0, blue}}, 0), 1.0, gradient({{0, blue}}, 0)},
        {"gradient to solid", gradient({{0, blue}}, 0), red, 0.5, gradient({{0, blue}}, 0)},
        {"two stops to three", gradient({{0, red}, {1, red}}, 0), gradient({{0, blue}, {0.5, blue}, {1, blue}}, 0), 0.5,
         gradient({{0, red}, {1, red}}, 0)},
        {"two stops to three at the end", gradient({{0, red}, {1, red}}, 0),
         gradient({{0, blue}, {0.5, blue}, {1, blue}}, 0), 1.0, gradient({{0, blue}, {0.5, blue}, {1, blue}}, 0)},
    };
    // Comparing debug text covers kind, offsets, colours and angle at once, and shows both paints
    // when a row fails.
    for (const Row& r : rows) EXPECT_EQ(debug_string(interpolate(r.a, r.b, r.t)), debug_string(r.expected)) << r.what;
}

}  // namespace
}  // namespace engine::values
