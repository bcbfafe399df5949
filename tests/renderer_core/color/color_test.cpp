/*
 * Pins the debug and hex text forms of a colour; hex leaves out an alpha of 1.
 */
#include "renderer_core/color/color.h"

#include <limits>

#include <gtest/gtest.h>

namespace renderer_core::color {
namespace {

TEST(ColorDebug, Form) {
    EXPECT_EQ(debug_string({1, 0, 0.5f, 1}), "Color { r: 1.0, g: 0.0, b: 0.5, a: 1.0 }");
    EXPECT_EQ(debug_string({0.1f, -2, 1e20f, std::numeric_limits<float>::quiet_NaN()}),
              "Color { r: 0.1, g: -2.0, b: 1e+20, a: nan }");
}

TEST(ColorHex, Forms) {
    EXPECT_EQ(to_hex({1, 0.5f, 0, 1}), "#ff8000");
    EXPECT_EQ(to_hex({1, 0.5f, 0, 0.5f}), "#ff800080");
    // Times 255: 0.4845 gives 00, 0.51 gives 01, 254.49 gives fe; 1.5 is clamped to ff.
    EXPECT_EQ(to_hex({0.0019f, 0.002f, 1.5f, 0.998f}), "#0001fffe");  // rounding at the half
}

}  // namespace
}  // namespace renderer_core::color
