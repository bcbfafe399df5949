// Text drawing: glyph painting, reveal, offsets, decorations, and text nodes laid out with the
// test fonts.

#include <gtest/gtest.h>

#include "renderer_core/highlight/highlight.h"
#include "renderer_raster/render/raster_renderer.h"
#include "renderer_raster/render/render_test_support.h"
#include "renderer_raster/render/scene_builders.h"
#include "renderer_raster/render/text_support.h"

namespace renderer_raster::render {
namespace {

using namespace renderer_raster::test;

const PremulRgba kBg = premul(kWhite);

Pixmap canvas(uint32_t w = 100, uint32_t h = 60) {
    Pixmap pm = *Pixmap::create(w, h);
    std::fill(pm.words().begin(), pm.words().end(), pack_word(kBg));
    return pm;
}

// Draws synthetic lines at the origin with a fit (kx, ky).
Pixmap draw_lines(const std::vector<scene::TextChild>& children, const std::vector<glyph_cache::SharedLine>& lines,
                  float reveal = 1, float opacity = 1, float kx = 1, float ky = 1) {
    Pixmap pm = canvas();
    RasterRenderer::render_text_lines(children, lines, pm, AffineTransform{kx, 0, 0, ky, 0, 0}, opacity, kx, ky,
                                      reveal, std::nullopt);
    return pm;
}

TEST(RenderTextLines, RevealAndBars) {
    auto b = text_span("efghi", kBlue);
    b.text_style.underline.value = 1;
    b.decorations.underline_width = 2;  // from y 28 (baseline 28 + offset 1 − half the width) to 30
    std::vector<scene::TextChild> children = {text_line({text_span("abcd", kRed)}), text_line({b})};
    Pixmap pm = draw_lines(children, {square_line(4), square_line(5)}, 0.5);
    for (uint32_t x : {4u, 34u}) EXPECT_TRUE(pixel_near(pm, x, 4, premul(kRed))) << x;  // line one whole
    for (uint32_t x : {4u, 44u}) EXPECT_TRUE(pixel_near(pm, x, 24, kBg)) << x;          // line two hidden
    EXPECT_TRUE(pixel_near(pm, 20, 29, premul(kBlue)));  // its underline is drawn all the same
}

TEST(RenderTextLines, OpacityAndOutlines) {
    auto half = text_span("a", kRed);
    half.text_style.alpha.value = 0.5;
    Pixmap pm = draw_lines({text_line({half})}, {square_line(1)}, 1, 0.5f);
    EXPECT_TRUE(pixel_near(pm, 4, 4, {255, 191, 191, 255}, 2));  // a quarter of red over white

    auto outline = text_span("a", Color{1, 0, 0, 0});
    outline.text_style.stroke_color.value = kBlue;
    outline.text_style.stroke_width.value = 2;
    pm = draw_lines({text_line({outline})}, {square_line(1)});
    EXPECT_TRUE(pixel_near(pm, 4, 4, kBg));              // no fill
    EXPECT_TRUE(pixel_near(pm, 4, 0, premul(kBlue), 40));  // the stroke straddles the top edge
}

TEST(RenderTextLines, OverrideOffsetStaysInNodeUnits) {
    auto s = text_span("a", kRed);
    s.override_offset = std::pair{10.f, 0.f};
    // Fit factor 2 in x: the square spans line x 5..13 after the offset, node x 10..26.
    Pixmap pm = draw_lines({text_line({s})}, {square_line(1)}, 1, 1, 2, 1);
    EXPECT_TRUE(pixel_near(pm, 12, 4, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 24, 4, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 8, 4, kBg));
    EXPECT_TRUE(pixel_near(pm, 28, 4, kBg));
}

// Ink bounds: the box of pixels that differ from the background.
struct Ink {
    uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    size_t count = 0;
};
Ink ink_of(const Pixmap& pm) {
    Ink ink;
    for (uint32_t y = 0; y < pm.height(); ++y) {
        for (uint32_t x = 0; x < pm.width(); ++x) {
            if (pm.pixel(x, y) == kBg) continue;
            ink.x0 = std::min(ink.x0, x);
            ink.x1 = std::max(ink.x1, x);
            ink.y0 = std::min(ink.y0, y);
            ink.y1 = std::max(ink.y1, y);
            ++ink.count;
        }
    }
    return ink;
}

scene::Node text_node(std::vector<scene::TextChild> children, scene::NodeBox b, bool keep_aspect) {
    scene::Text t;
    t.node_box = b;
    t.keep_aspect = keep_aspect;
    t.children = std::move(children);
    return scene::Node{0, std::move(t)};
}

class TextNodes : public ::testing::Test {
protected:
    void SetUp() override { init_render_resources(); }
};

TEST_F(TextNodes, FitIntoTheBox) {
    auto span = text_span("Hello", Color{0, 0, 0, 1});
    span.text_style.font_size.value = 20;
    span.text_style.font_family.value = scene::make_text("sans-serif");
    // keep_aspect: the block is scaled uniformly and centred in the wide box.
    auto kept = text_node({span}, box(0, 0, 400, 40), true);
    auto pm = RasterRenderer::render_scene(make_scene(400, 40, kWhite, {kept}), 1);
    ASSERT_TRUE(pm.ok());
    Ink a = ink_of(*pm);
    ASSERT_GT(a.count, 0u);
    EXPECT_NEAR((a.x0 + a.x1) / 2.0, 200, 6);
    EXPECT_GT(a.x0, 50u);  // not stretched

    // Without keep_aspect the block is stretched over the whole width.
    auto stretched = text_node({span}, box(0, 0, 400, 40), false);
    pm = RasterRenderer::render_scene(make_scene(400, 40, kWhite, {stretched}), 1);
    ASSERT_TRUE(pm.ok());
    Ink b = ink_of(*pm);
    EXPECT_LT(b.x0, 20u);
    EXPECT_GT(b.x1, 380u);

    // Reveal 0 draws no glyph.
    auto hidden = text_node({span}, box(0, 0, 400, 40), true);
    std::get<scene::Text>(hidden.content).uncommon = scene::TextNodeUncommon{0, {}};
    pm = RasterRenderer::render_scene(make_scene(400, 40, kWhite, {hidden}), 1);
    EXPECT_EQ(ink_of(*pm).count, 0u);
}

// The reveal is a 32-bit float: 0.7f × 10 is just below 7, so six of ten glyphs show (0.6 and
// 0.7 alike), where 0.71 shows seven.
TEST_F(TextNodes, RevealCountsInSinglePrecision) {
    auto span = text_span("ABCDEFGHIJ", Color{0, 0, 0, 1});
    span.text_style.font_size.value = 20;
    span.text_style.font_family.value = scene::make_text("sans-serif");
    auto draw = [&](double reveal) {
        auto node = text_node({span}, box(0, 0, 400, 40), true);
        std::get<scene::Text>(node.content).uncommon = scene::TextNodeUncommon{reveal, {}};
        auto pm = RasterRenderer::render_scene(make_scene(400, 40, kWhite, {node}), 1);
        EXPECT_TRUE(pm.ok());
        return std::vector<uint32_t>(pm->words().begin(), pm->words().end());
    };
    EXPECT_EQ(draw(0.7), draw(0.6));
    EXPECT_NE(draw(0.7), draw(0.71));

    Pixmap pm = draw_lines({text_line({text_span("ABCDEFGHIJ", kRed)})}, {square_line(10)}, 0.7f);
    EXPECT_TRUE(pixel_near(pm, 54, 4, premul(kRed)));  // the sixth glyph
    EXPECT_TRUE(pixel_near(pm, 64, 4, kBg));           // not the seventh
}

TEST_F(TextNodes, SyntaxColoursOnInheritedFill) {
    auto span = text_span("def", Color{0, 0, 0, 1}, false);
    span.text_style.font_size.value = 40;
    span.text_style.font_family.value = scene::make_text("monospace");
    auto node = text_node({span}, box(0, 0, 200, 80), true);
    auto& t = std::get<scene::Text>(node.content);
    t.sh_language = scene::make_text("py");
    auto pm = RasterRenderer::render_scene(make_scene(200, 80, kWhite, {node}), 1);
    ASSERT_TRUE(pm.ok());
    auto ranges = renderer_core::highlight::highlight_text("def", "py", "InspiredGitHub");
    ASSERT_FALSE(ranges.empty());
    const auto& c = ranges.front().color;
    // Some fully covered pixel of the glyphs has the keyword colour.
    bool found = false;
    for (uint32_t y = 0; y < 80 && !found; ++y) {
        for (uint32_t x = 0; x < 200 && !found; ++x) {
            PremulRgba p = pm->pixel(x, y);
            found = std::abs(p.r - c.r) <= 2 && std::abs(p.g - c.g) <= 2 && std::abs(p.b - c.b) <= 2;
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace renderer_raster::render
