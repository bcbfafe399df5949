/*
 * Runs a table of colour strings through parse_css_color and compares the result channel by
 * channel, or expects a refusal where the row has no colour. Results are sRGB components and alpha
 * from 0 to 1, whatever notation the text uses. A second test feeds in colours beyond the sRGB
 * gamut and checks only that the components land inside the range, not which colour comes out.
 */
#include "engine/values/css_color.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace engine::values {
namespace {

using renderer_core::color::Color;

struct Row {
    std::string_view text;
    std::optional<Color> expected;  // nullopt: refused
    // Allowed difference per channel. Rows in the Lab and OKLab families raise it up to 2e-4,
    // since their inputs are decimals rounded to a few places and go through matrix and power
    // steps.
    float tolerance = 1e-6f;
};

// Maps 8-bit channels to 0 to 1 by dividing by 255, so 128 becomes about 0.50196 and not 0.5. Rows
// that expect exactly half therefore spell out a Color instead.
constexpr Color rgb8(int r, int g, int b, int a = 255) { return Color{r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }

// Checked against the values the CSS Color 4 forms denote.
const Row rows[] = {
    // Keywords, any letter case, surrounding white space ignored.
    {"red", rgb8(255, 0, 0)},
    {"RED", rgb8(255, 0, 0)},
    {" Blue\t", rgb8(0, 0, 255)},
    {"rebeccapurple", rgb8(0x66, 0x33, 0x99)},
    {"gray", rgb8(128, 128, 128)},
    {"grey", rgb8(128, 128, 128)},
    {"lightgoldenrodyellow", rgb8(0xfa, 0xfa, 0xd2)},
    {"transparent", Color{0, 0, 0, 0}},
    {"currentcolor", std::nullopt},
    {"reddish", std::nullopt},
    // Hexadecimal forms.
    {"#f00", rgb8(255, 0, 0)},
    {"#F008", rgb8(255, 0, 0, 0x88)},
    {"#12aBcD", rgb8(0x12, 0xab, 0xcd)},
    {"#ff000080", rgb8(255, 0, 0, 128)},
    {"#12345", std::nullopt},
    {"#ggg", std::nullopt},
    {"#", std::nullopt},
    {"ff0000", std::nullopt},
    // rgb(): numbers 0…255 or percentages, clamped; alpha as a number or a percentage.
    {"rgb(255, 0, 0)", rgb8(255, 0, 0)},
    {"rgba(0, 0, 255, 0.5)", Color{0, 0, 1, 0.5f}},
    {"rgb(0 128 255 / 50%)", Color{0, 128 / 255.0f, 1, 0.5f}},
    {"RGB(100% 50% 0%)", Color{1, 0.5f, 0, 1}},
    {"rgb(300, -20, 127.5)", Color{1, 0, 0.5f, 1}},
    {"rgb(0 0 0 / 1.5)", Color{0, 0, 0, 1}},
    {"rgb(0 0 0 / -1)", Color{0, 0, 0, 0}},
    {"rgb(0 0 0 / 200%)", Color{0, 0, 0, 1}},
    {"rgb(none 255 +0)", Color{0, 1, 0, 1}},
    {"rgb(255, 0)", std::nullopt},
    {"rgb(1 2 3 4)", std::nullopt},
    {"rgb(1 2 3 / 4 / 5)", std::nullopt},
    {"rgb(1, 2, 3 / 4)", std::nullopt},
    {"rgb(1, 2, 3,)", std::nullopt},
    {"rgb(1 2 3", std::nullopt},
    {"rgb(a b c)", std::nullopt},
    {"rgb(1px 2 3)", std::nullopt},
    {"rgb()", std::nullopt},
    {"rgb (1 2 3)", std::nullopt},
    {"foo(1 2 3)", std::nullopt},
    // hsl(): hue in degrees or an angle unit; saturation and lightness as percentages.
    {"hsl(120, 100%, 50%)", Color{0, 1, 0, 1}},
    {"hsla(0 100% 50% / 0.25)", Color{1, 0, 0, 0.25f}},
    {"hsl(240deg 100% 50%)", Color{0, 0, 1, 1}},
    {"hsl(0.5turn 100% 50%)", Color{0, 1, 1, 1}},
    {"hsl(200grad 100% 50%)", Color{0, 1, 1, 1}},
    {"hsl(3.14159265358979rad 100% 50%)", Color{0, 1, 1, 1}, 1e-5f},
    {"hsl(-120 100% 50%)", Color{0, 0, 1, 1}},
    {"hsl(480 100% 25%)", Color{0, 0.5f, 0, 1}},
    {"hsl(120 150% 50%)", Color{0, 1, 0, 1}},
    {"hsl(120 100 50)", Color{0, 1, 0, 1}},
    {"hsl(0 0% 100%)", Color{1, 1, 1, 1}},
    {"hsl(10% 100% 50%)", std::nullopt},
    {"hsl(120deg, 100%)", std::nullopt},
    // hwb(): whiteness and blackness; their sum at or above 100% gives a grey.
    {"hwb(0 0% 0%)", Color{1, 0, 0, 1}},
    {"hwb(120 20% 20%)", Color{0.2f, 0.8f, 0.2f, 1}},
    {"hwb(0 60% 60% / 0.5)", Color{0.5f, 0.5f, 0.5f, 0.5f}},
    // hsv(): hue, saturation, value.
    {"hsv(0, 100%, 100%)", Color{1, 0, 0, 1}},
    {"hsv(240 50% 100%)", Color{0.5f, 0.5f, 1, 1}},
    {"hsv(60 100% 50%)", Color{0.5f, 0.5f, 0, 1}},
    // lab() and lch(): CIE Lab with a D50 white; sRGB red is lab(54.2917 80.8125 69.8851).
    {"lab(100 0 0)", Color{1, 1, 1, 1}, 1e-4f},
    {"lab(0% 0 0)", Color{0, 0, 0, 1}, 1e-6f},
    {"lab(54.2917 80.8125 69.8851)", Color{1, 0, 0, 1}, 2e-4f},
    {"lab(54.2917% 64.65% 55.908% / 40%)", Color{1, 0, 0, 0.4f}, 2e-4f},
    {"lab(50 0 0)", Color{0.466327f, 0.466327f, 0.466327f, 1}, 1e-4f},
    {"lch(54.2917 106.8390 40.8526)", Color{1, 0, 0, 1}, 2e-4f},
    {"lch(54.2917 71.226% 40.8526deg)", Color{1, 0, 0, 1}, 2e-4f},
    {"lab(-10 0 0)", Color{0, 0, 0, 1}},
    // oklab() and oklch(): sRGB red is oklab(0.627955 0.224863 0.125846).
    {"oklab(1 0 0)", Color{1, 1, 1, 1}, 1e-6f},
    {"oklab(0.5 0 0)", Color{0.388572f, 0.388572f, 0.388572f, 1}, 1e-5f},
    {"oklab(0.627955 0.224863 0.125846)", Color{1, 0, 0, 1}, 2e-4f},
    {"oklab(62.7955% 56.216% 31.4615%)", Color{1, 0, 0, 1}, 2e-4f},
    {"oklch(0.627955 0.257683 29.2339)", Color{1, 0, 0, 1}, 2e-4f},
    {"oklch(62.7955% 64.42% 29.2339 / 0.5)", Color{1, 0, 0, 0.5f}, 2e-4f},
    {"oklch(0.5 0.1)", std::nullopt},
};

TEST(CssColor, ParsesTheCssForms) {
    // Two rows worked through: hsl(480 100% 25%) wraps to hue 120, and lightness 0.25 at full
    // saturation peaks at 0.5, giving (0, 0.5, 0). For hwb(120 20% 20%) pure green is scaled by 1
    // - 0.2 - 0.2 = 0.6 and raised by the whiteness 0.2, giving (0.2, 0.8, 0.2).
    for (const Row& row : rows) {
        const auto got = parse_css_color(row.text);
        if (!row.expected) {
            EXPECT_FALSE(got.has_value()) << row.text;
            // A refused row has no channels to compare.
            continue;
        }
        // This must be an ASSERT: the lines below read through the optional, which is undefined
        // when it is empty. The price is that the first unparsed row ends the whole table.
        ASSERT_TRUE(got.has_value()) << row.text;
        EXPECT_NEAR(got->r, row.expected->r, row.tolerance) << row.text;
        EXPECT_NEAR(got->g, row.expected->g, row.tolerance) << row.text;
        EXPECT_NEAR(got->b, row.expected->b, row.tolerance) << row.text;
        // Alpha gets the same tolerance as the colour channels.
        EXPECT_NEAR(got->a, row.expected->a, row.tolerance) << row.text;
    }
}

// A colour outside the sRGB gamut is clipped into it.
TEST(CssColor, OutOfGamutColoursAreClipped) {
    // One sample each from oklch, lab and lch, with chroma or axis values too strong for sRGB.
    for (std::string_view text : {"oklch(0.7 0.4 150)", "lab(90 -120 120)", "lch(30 150 300)"}) {
        const auto c = parse_css_color(text);
        ASSERT_TRUE(c.has_value()) << text;
        // Alpha is left out, as clipping concerns the three colour channels.
        for (float v : {c->r, c->g, c->b}) {
            EXPECT_GE(v, 0.0f) << text;
            EXPECT_LE(v, 1.0f) << text;
        }
    }
}

}  // namespace
}  // namespace engine::values
