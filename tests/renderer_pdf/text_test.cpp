// Text on PDF pages: glyph outlines painted with the PDF colour rules (the walk itself is the
// raster renderer's, tested there), and text nodes laid out with the test fonts.

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include "pdf_support.h"
#include "renderer_core/support/test_fonts.h"
#include "renderer_pdf/pdf_renderer.h"
#include "renderer_pdf/pdf_renderer_impl.h"
#include "renderer_raster/render/scene_builders.h"
#include "renderer_raster/render/text_support.h"

namespace renderer_pdf {
namespace {

using namespace renderer_pdf::test;
using renderer_raster::test::box;
using renderer_raster::test::group_node;
using renderer_raster::test::kBlue;
using renderer_raster::test::kGreen;
using renderer_raster::test::kRed;
using renderer_raster::test::kWhite;
using renderer_raster::test::make_scene;
using renderer_raster::test::square_line;
using renderer_raster::test::text_line;
using renderer_raster::test::text_span;
namespace glyph_cache = renderer_core::glyph_cache;

// Synthetic lines (8 × 8 squares 10 apart) drawn on a white 100 × 60 page under the fit scale.
RgbImage draw_lines(const std::vector<scene::TextChild>& children, const std::vector<glyph_cache::SharedLine>& lines,
                    double reveal = 1, float alpha = 1, float kx = 1, float ky = 1) {
    ScratchDir dir;
    auto file = dir.path() / "lines.pdf";
    cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), 100, 60);
    cairo_t* cr = cairo_create(pdf);
    {
        PageSurface surface(cr);
        surface.push_transform({kx, 0, 0, ky, 0, 0});
        render_text_lines(surface, children, lines, std::nullopt, std::nullopt, alpha, kx, ky, reveal);
    }
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_destroy(pdf);
    return rasterize(file);
}

TEST(PdfTextLines, RevealStopsGlyphsButNotBars) {
    auto second = text_span("efgh", kBlue);
    second.text_style.underline.value = 1;
    second.decorations.underline_width = 2;  // rows 28 to 30
    std::vector<scene::TextChild> children = {text_line({text_span("abcd", kRed)}), text_line({second})};
    RgbImage page = draw_lines(children, {square_line(4), square_line(4)}, 0.5);
    for (int x : {4, 34}) EXPECT_TRUE(rgb_near(page, x, 4, 255, 0, 0)) << x;
    for (int x : {4, 34}) EXPECT_TRUE(rgb_near(page, x, 24, 255, 255, 255)) << x;
    EXPECT_TRUE(rgb_near(page, 20, 29, 0, 0, 255));
}

// Unlike the raster side, the reveal stays a 64-bit float: 0.7 × 10 is 7 exactly.
TEST(PdfTextLines, RevealCountsInDoublePrecision) {
    RgbImage page = draw_lines({text_line({text_span("ABCDEFGHIJ", kRed)})}, {square_line(10)}, 0.7);
    EXPECT_TRUE(rgb_near(page, 64, 4, 255, 0, 0));  // the seventh glyph
    EXPECT_TRUE(rgb_near(page, 74, 4, 255, 255, 255));
}

TEST(PdfTextLines, ColourAndOpacityRules) {
    struct Case {
        const char* name;
        scene::TextSpan span;
        float alpha;
        int inside[3];  // the middle of the glyph
        int edge[3];    // its top edge
    };
    auto quarter = text_span("a", kRed);
    quarter.text_style.alpha.value = 0.5;
    auto outline = text_span("a", Color{1, 0, 0, 0});
    outline.text_style.stroke_color.value = kBlue;
    outline.text_style.stroke_width.value = 2;
    auto gradient = text_span("a", scene::LinearGradient{{{0, kGreen}, {1, kBlue}}, 90});
    auto no_stops = text_span("a", scene::LinearGradient{});
    auto clamped = text_span("a", Color{2, -1, 0.5f, 1});
    const Case cases[] = {
        {"span alpha × group alpha", quarter, 0.5f, {255, 191, 191}, {255, 191, 191}},
        {"fill alpha 0: outline only", outline, 1, {255, 255, 255}, {0, 0, 255}},
        {"gradient: its first stop, flat", gradient, 1, {0, 255, 0}, {0, 255, 0}},
        {"gradient without stops: no fill", no_stops, 1, {255, 255, 255}, {255, 255, 255}},
        {"channels clamped and truncated", clamped, 1, {255, 0, 127}, {255, 0, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RgbImage page = draw_lines({text_line({c.span})}, {square_line(1)}, 1, c.alpha);
        EXPECT_TRUE(rgb_near(page, 4, 4, c.inside[0], c.inside[1], c.inside[2]));
        EXPECT_TRUE(rgb_near(page, 4, 0, c.edge[0], c.edge[1], c.edge[2], 40));
    }
}

TEST(PdfTextLines, OverrideOffsetStaysInNodeUnits) {
    auto moved = text_span("a", kRed);
    moved.override_offset = std::pair{10.0f, 0.0f};
    // Fitted at scale 2: the glyph (0..8 in text units, 0..16 on the page) moves 5 text units.
    RgbImage page = draw_lines({text_line({moved})}, {square_line(1)}, 1, 1, 2, 2);
    EXPECT_TRUE(rgb_near(page, 5, 8, 255, 255, 255));
    EXPECT_TRUE(rgb_near(page, 12, 8, 255, 0, 0));
    EXPECT_TRUE(rgb_near(page, 24, 8, 255, 0, 0));
    EXPECT_TRUE(rgb_near(page, 28, 8, 255, 255, 255));
}

class PdfTextNodes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test_support::init_test_resources(); }
};

// A span laid out with a real font (DejaVu Sans of the test configuration).
scene::TextSpan font_span(const char* text, Color fill) {
    scene::TextSpan s = text_span(text, fill);
    s.text_style.font_size.value = 40;
    s.text_style.font_family.value = scene::make_text("sans-serif");
    return s;
}

scene::Node text_node(scene::NodeBox b, std::vector<scene::TextChild> children, bool keep_aspect = true) {
    scene::Text t;
    t.node_box = b;
    t.keep_aspect = keep_aspect;
    t.children = std::move(children);
    return scene::Node{0, std::move(t)};
}

// The box (left, top, right, bottom) of the pixels that are not white; all −1 when none.
std::array<int, 4> ink_box(const RgbImage& img) {
    std::array<int, 4> b{-1, -1, -1, -1};
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            RgbImage::Rgb p = img.at(x, y);
            if (p.r > 200 && p.g > 200 && p.b > 200) continue;
            if (b[0] < 0) b = {x, y, x, y};
            b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
        }
    }
    return b;
}

TEST_F(PdfTextNodes, GlyphsAreOutlinesFittedIntoTheBox) {
    scene::Scene s = make_scene(200, 100, kWhite,
                                {text_node(box(20, 10, 160, 80), {text_line({font_span("Mm", Color{0, 0, 0, 1})})})});
    auto pdf = render_to_pdf(std::span<const scene::Scene>(&s, 1));
    ASSERT_TRUE(pdf);
    ScratchDir dir;
    auto file = dir.write("text.pdf", *pdf);
    // No text objects: no fonts are embedded.
    std::string fonts = run_command("pdffonts '" + file.string() + "'");
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 2) << fonts;  // the header lines only
    std::array<int, 4> ink = ink_box(rasterize(file));
    ASSERT_GE(ink[0], 0) << "nothing drawn";
    EXPECT_GE(ink[0], 19);
    EXPECT_GE(ink[1], 9);
    EXPECT_LE(ink[2], 181);
    EXPECT_LE(ink[3], 91);
    EXPECT_GT(ink[2] - ink[0], 100);  // scaled up to the box, centred
    EXPECT_NEAR((ink[0] + ink[2]) / 2.0, 100, 4);
}

TEST_F(PdfTextNodes, GroupAlphaAndRevealReachTheGlyphs) {
    scene::Node hidden = text_node(box(0, 0, 100, 50), {text_line({font_span("Mm", kRed)})});
    std::get<scene::Text>(hidden.content).uncommon = scene::TextNodeUncommon{0, {}};
    scene::Node faint = group_node(box(100, 0, 100, 50), {text_node(box(0, 0, 100, 50), {text_line({font_span("Mm", kRed)})})});
    std::get<scene::Group>(faint.content).alpha = 0.25;
    scene::Scene s = make_scene(200, 50, kWhite, {hidden, faint});
    auto pdf = render_to_pdf(std::span<const scene::Scene>(&s, 1));
    ASSERT_TRUE(pdf);
    ScratchDir dir;
    RgbImage page = rasterize(dir.write("text.pdf", *pdf));
    int darkest[2] = {255, 255};  // the least green left and right of x = 100
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 200; ++x) darkest[x / 100] = std::min(darkest[x / 100], page.at(x, y).g);
    }
    EXPECT_EQ(darkest[0], 255);      // reveal 0: nothing
    EXPECT_NEAR(darkest[1], 191, 3);  // solid glyph interiors at a quarter of red
}

}  // namespace
}  // namespace renderer_pdf
