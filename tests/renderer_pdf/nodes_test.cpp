#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf_support.h"
#include "renderer_pdf/pdf_renderer.h"
#include "renderer_raster/render/scene_builders.h"

namespace renderer_pdf {
namespace {

using namespace renderer_pdf::test;
using renderer_raster::test::as_group;
using renderer_raster::test::box;
using renderer_raster::test::fill_style;
using renderer_raster::test::group_node;
using renderer_raster::test::kBlue;
using renderer_raster::test::kGreen;
using renderer_raster::test::kNone;
using renderer_raster::test::kRed;
using renderer_raster::test::kWhite;
using renderer_raster::test::make_scene;
using renderer_raster::test::rect_node;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The page of one scene, rasterised at one pixel per point.
RgbImage render_page(const scene::Scene& s) {
    const scene::Scene* one[] = {&s};
    auto pdf = render_to_pdf(std::span<const scene::Scene* const>(one));
    EXPECT_TRUE(pdf) << (pdf ? "" : pdf.error().message);
    if (!pdf) return {};
    ScratchDir dir;
    return rasterize(dir.write("page.pdf", *pdf));
}

scene::Node stroked_rect(scene::NodeBox b, Color stroke, double width, std::optional<std::pair<double, double>> dash = {}) {
    scene::Style st = fill_style(kNone);
    st.stroke_color = stroke;
    st.stroke_width = width;
    st.dash = dash;
    return rect_node(b, st);
}

TEST(PdfNodes, CameraPointLandsOnThePageCentreMagnified) {
    scene::Scene s = make_scene(400, 300);
    s.camera = {2, 100, 50};
    // A 20 × 20 square centred on the camera point becomes 40 × 40 around (200, 150).
    s.children = {rect_node(90, 40, 20, 20, kRed)};
    RgbImage page = render_page(s);
    EXPECT_TRUE(rgb_near(page, 200, 150, 255, 0, 0));
    EXPECT_TRUE(rgb_near(page, 182, 132, 255, 0, 0));
    EXPECT_TRUE(rgb_near(page, 217, 167, 255, 0, 0));
    EXPECT_TRUE(rgb_near(page, 177, 150, 255, 255, 255));
    EXPECT_TRUE(rgb_near(page, 223, 150, 255, 255, 255));
    EXPECT_TRUE(rgb_near(page, 200, 127, 255, 255, 255));
}

TEST(PdfNodes, ZOrderThenDocumentOrder) {
    scene::Scene s = make_scene(60, 20);
    s.children = {rect_node(0, 0, 30, 20, kRed, 1), rect_node(0, 0, 30, 20, kBlue, 0),  // red on top
                  rect_node(30, 0, 30, 20, kBlue, 0), rect_node(30, 0, 30, 20, kGreen, 0)};  // later on top
    RgbImage page = render_page(s);
    EXPECT_TRUE(rgb_near(page, 15, 10, 255, 0, 0));
    EXPECT_TRUE(rgb_near(page, 45, 10, 0, 255, 0));
}

TEST(PdfNodes, GroupClips) {
    struct Case {
        const char* name;
        bool enabled;
        double clip_x, clip_w;
        bool clipped;  // is the child outside the box hidden?
    };
    const Case cases[] = {
        {"whole box, not enabled: no clip", false, 0, 1, false},
        {"whole box, enabled: clips to the box", true, 0, 1, true},
        {"right < left: unusable, drawn unclipped", false, 0, -0.5, false},
        {"NaN width: unusable, drawn unclipped", true, 0, kNaN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene::Scene s = make_scene(100, 40);
        // The group box is (20, 0)–(60, 40); its child spans (0, 0)–(100, 40) on the page.
        scene::Node g = group_node(box(20, 0, 40, 40), {rect_node(-20, 0, 100, 40, kRed)});
        as_group(g).clip_enabled = c.enabled;
        as_group(g).clip_x = c.clip_x;
        as_group(g).clip_w = c.clip_w;
        s.children = {g};
        RgbImage page = render_page(s);
        EXPECT_TRUE(rgb_near(page, 40, 20, 255, 0, 0));
        int outside = c.clipped ? 255 : 0;
        EXPECT_TRUE(rgb_near(page, 10, 20, 255, outside, outside));
        EXPECT_TRUE(rgb_near(page, 80, 20, 255, outside, outside));
    }
}

TEST(PdfNodes, PartialClipFollowsTheGroupBoxButNotItsCamera) {
    scene::Scene s = make_scene(100, 100);
    scene::Node g = group_node(box(0, 0, 100, 100), {rect_node(0, 0, 100, 100, kRed)});
    as_group(g).clip_x = 0.5;  // right half only
    // The camera maps x to 2x: a clip inside it would start at x = 100, off the page.
    as_group(g).camera = {2, 25, 25};
    s.children = {g};
    RgbImage page = render_page(s);
    EXPECT_TRUE(rgb_near(page, 25, 50, 255, 255, 255));
    EXPECT_TRUE(rgb_near(page, 55, 50, 255, 0, 0));
    EXPECT_TRUE(rgb_near(page, 95, 50, 255, 0, 0));
}

TEST(PdfNodes, GroupAlphaMultipliesIntoEveryShape) {
    scene::Scene s = make_scene(60, 20);
    scene::Node inner = group_node(box(0, 0, 60, 20), {rect_node(0, 0, 40, 20, kBlue), rect_node(20, 0, 40, 20, kBlue)});
    as_group(inner).alpha = 0.5;
    scene::Node outer = group_node(box(0, 0, 60, 20), {inner});
    as_group(outer).alpha = 0.5;
    s.children = {outer};
    RgbImage page = render_page(s);
    // Each shape at a quarter; where they overlap, one shows through the other.
    EXPECT_TRUE(rgb_near(page, 10, 10, 191, 191, 255));
    EXPECT_TRUE(rgb_near(page, 30, 10, 143, 143, 255, 3));
}

TEST(PdfNodes, GradientOffsetsOutsideTheUnitBecomeZero) {
    scene::Scene s = make_scene(100, 40);
    scene::Style st;
    st.fill_color = scene::LinearGradient{{{0, kRed}, {1.5, kBlue}}, 90};
    scene::Style plain;
    plain.fill_color = scene::LinearGradient{{{0, kRed}, {1, kBlue}}, 90};
    s.children = {rect_node(box(0, 0, 100, 20), st), rect_node(box(0, 20, 100, 20), plain)};
    RgbImage page = render_page(s);
    // (0, red), (0, blue): blue from the first point on.
    for (int x : {5, 50, 95}) EXPECT_TRUE(rgb_near(page, x, 10, 0, 0, 255));
    // The ordinary gradient runs from red at the left to blue at the right.
    EXPECT_TRUE(rgb_near(page, 1, 30, 252, 0, 3, 6));
    EXPECT_TRUE(rgb_near(page, 98, 30, 3, 0, 252, 6));
}

TEST(PdfNodes, TranslucentGradients) {
    // A gradient whose stops share one alpha is painted opaque at that constant alpha (no soft
    // mask); stops with different alphas keep them in the gradient. The page shows the same.
    struct Case {
        const char* name;
        double node_alpha;
        Color left, right;
        RgbImage::Rgb at_left, at_right;
        bool soft_mask;
    };
    const Color half_red{1, 0, 0, 0.5f}, half_blue{0, 0, 1, 0.5f};
    const Case cases[] = {
        {"node alpha", 0.5, kRed, kBlue, {253, 128, 129}, {129, 128, 253}, false},
        {"stops share an alpha", 1, half_red, half_blue, {253, 128, 129}, {129, 128, 253}, false},
        {"both", 0.5, half_red, half_blue, {254, 191, 192}, {192, 191, 254}, false},
        {"stops differ", 1, half_red, kBlue, {253, 128, 129}, {4, 2, 252}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene::Scene s = make_scene(100, 20);
        scene::Style st;
        st.fill_color = scene::LinearGradient{{{0, c.left}, {1, c.right}}, 90};
        st.alpha = c.node_alpha;
        s.children = {rect_node(box(0, 0, 100, 20), st)};
        const scene::Scene* one[] = {&s};
        auto pdf = render_to_pdf(std::span<const scene::Scene* const>(one));
        ASSERT_TRUE(pdf) << pdf.error().message;
        std::string bytes(pdf->begin(), pdf->end());
        EXPECT_EQ(bytes.find("/SMask") != std::string::npos, c.soft_mask);
        ScratchDir dir;
        RgbImage page = rasterize(dir.write("page.pdf", *pdf));
        EXPECT_TRUE(rgb_near(page, 1, 10, c.at_left.r, c.at_left.g, c.at_left.b, 6));
        EXPECT_TRUE(rgb_near(page, 98, 10, c.at_right.r, c.at_right.g, c.at_right.b, 6));
    }
}

TEST(PdfNodes, StopsOutOfOrderKeepTheirOrder) {
    scene::Scene s = make_scene(100, 20);
    scene::Style st;
    // Green comes after red in the list although its offset is lower: it takes red's offset
    // instead of being sorted before it. Where two stops meet, PDF takes the later one.
    st.fill_color = scene::LinearGradient{{{0.5, kRed}, {0.2, kGreen}, {1, kBlue}}, 90};
    s.children = {rect_node(box(0, 0, 100, 20), st)};
    RgbImage page = render_page(s);
    EXPECT_TRUE(rgb_near(page, 40, 10, 0, 255, 0));
    EXPECT_TRUE(rgb_near(page, 75, 10, 0, 128, 128, 10));  // halfway from green to blue
}

TEST(PdfNodes, ZeroWidthStrokeIsAHairline) {
    scene::Scene s = make_scene(40, 40);
    // The top edge lies on y = 10.5: the middle of pixel row 10.
    s.children = {stroked_rect(box(5.5, 10.5, 30, 20), {0, 0, 0, 1}, 0)};
    RgbImage page = render_page(s);
    EXPECT_TRUE(rgb_near(page, 20, 10, 0, 0, 0, 60));
    EXPECT_TRUE(rgb_near(page, 20, 8, 255, 255, 255));
    EXPECT_TRUE(rgb_near(page, 20, 20, 255, 255, 255));
}

TEST(PdfNodes, StrokeRules) {
    struct Case {
        const char* name;
        Color stroke;
        double width;
        std::optional<std::pair<double, double>> dash;
        bool gap_painted;  // is the point in a dash gap painted?
        bool painted;      // is the point in the first dash painted?
    };
    const Case cases[] = {
        {"solid", kRed, 4, std::nullopt, true, true},
        {"dashed 10/10", kRed, 4, std::pair{10.0, 10.0}, false, true},
        {"negative dash: solid", kRed, 4, std::pair{-1.0, 5.0}, true, true},
        {"NaN dash: solid", kRed, 4, std::pair{kNaN, 5.0}, true, true},
        {"alpha 0: no stroke", {1, 0, 0, 0}, 4, std::nullopt, false, false},
        {"negative width: no stroke", kRed, -4, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene::Scene s = make_scene(100, 40);
        // The top edge runs along y = 10 from x = 10; the first dash covers x 10..20.
        s.children = {stroked_rect(box(10, 10, 80, 20), c.stroke, c.width, c.dash),
                      rect_node(0, 35, 100, 5, kBlue)};  // drawn after: must survive
        RgbImage page = render_page(s);
        int on = c.painted ? 0 : 255, gap = c.gap_painted ? 0 : 255;
        EXPECT_TRUE(rgb_near(page, 15, 10, 255, on, on));
        EXPECT_TRUE(rgb_near(page, 25, 10, 255, gap, gap));
        EXPECT_TRUE(rgb_near(page, 50, 37, 0, 0, 255));
    }
}

TEST(PdfNodes, FillAndStrokeAlpha) {
    scene::Scene s = make_scene(100, 40);
    scene::Style st = fill_style({0, 0, 1, 0});  // invisible fill, visible stroke
    st.stroke_color = kRed;
    st.stroke_width = 6;
    scene::Style half = fill_style({0, 0, 1, 0.5f});
    half.alpha = 0.5;
    s.children = {rect_node(box(10, 10, 30, 20), st), rect_node(box(60, 10, 30, 20), half)};
    RgbImage page = render_page(s);
    EXPECT_TRUE(rgb_near(page, 25, 20, 255, 255, 255));  // inside: no fill
    EXPECT_TRUE(rgb_near(page, 25, 10, 255, 0, 0));      // on the edge: the stroke
    EXPECT_TRUE(rgb_near(page, 75, 20, 191, 191, 255));  // colour alpha × style alpha = 0.25
}

// cairo would stop drawing the whole page after a singular or non-finite matrix; such nodes are
// skipped and what follows them is drawn.
TEST(PdfNodes, UnusableTransformsSkipOnlyTheirNode) {
    struct Case {
        const char* name;
        void (*spoil)(scene::Node&);
    };
    const Case cases[] = {
        {"rect scaled to 0",
         [](scene::Node& n) { std::get<scene::Rect>(n.content).node_box.scale_x = 0; }},
        {"rect with NaN rotation",
         [](scene::Node& n) { std::get<scene::Rect>(n.content).node_box.rotation = kNaN; }},
        {"rect at infinity",
         [](scene::Node& n) { std::get<scene::Rect>(n.content).node_box.x = 1e300; }},
        {"rect far beyond the page",
         [](scene::Node& n) { std::get<scene::Rect>(n.content).node_box.x = 1e30; }},
        {"rect far before the page",
         [](scene::Node& n) { std::get<scene::Rect>(n.content).node_box.x = -3e9; }},
        {"group camera zoom 0",
         [](scene::Node& n) {
             n = group_node(box(0, 0, 40, 40), {n});
             as_group(n).camera.camera_zoom = 0;
         }},
        {"group scaled to 0 in y",
         [](scene::Node& n) {
             n = group_node(box(0, 0, 40, 40), {n});
             as_group(n).node_box.scale_y = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene::Scene s = make_scene(80, 40);
        scene::Node spoiled = rect_node(0, 0, 40, 40, kRed);
        c.spoil(spoiled);
        s.children = {spoiled, rect_node(40, 0, 40, 40, kBlue), group_node(box(60, 0, 20, 20), {rect_node(0, 0, 20, 20, kGreen)})};
        RgbImage page = render_page(s);
        EXPECT_TRUE(rgb_near(page, 20, 20, 255, 255, 255));
        EXPECT_TRUE(rgb_near(page, 50, 30, 0, 0, 255));
        EXPECT_TRUE(rgb_near(page, 70, 10, 0, 255, 0));
    }
}

TEST(PdfNodes, VeryDeepGroupsEndTheirBranchOnly) {
    scene::Node deep = rect_node(0, 0, 20, 20, kRed);
    for (int i = 0; i < 5000; ++i) {
        scene::Group g;
        g.node_box = box(0, 0, 20, 20);
        g.camera = {1, 10, 10};
        g.children.push_back(std::move(deep));
        deep = scene::Node{0, std::move(g)};
    }
    scene::Scene s = make_scene(40, 20);
    s.children = {std::move(deep), rect_node(20, 0, 20, 20, kBlue)};
    RgbImage page = render_page(s);
    EXPECT_TRUE(rgb_near(page, 10, 10, 255, 255, 255));  // below the depth bound: not drawn
    EXPECT_TRUE(rgb_near(page, 30, 10, 0, 0, 255));
}

TEST(PdfNodes, DegenerateShapesDrawNothing) {
    scene::Scene s = make_scene(60, 20);
    scene::Path empty_crop;
    empty_crop.style = fill_style(kRed);
    empty_crop.crop_start = 0.6;
    empty_crop.crop_end = 0.4;
    empty_crop.children = {scene::PathMove{0, 0, 0}, scene::PathLine{0, 60, 0}, scene::PathLine{0, 60, 20},
                           scene::PathClose{}};
    s.children = {rect_node(0, 0, -10, 20, kRed), scene::Node{0, empty_crop}, rect_node(40, 0, 20, 20, kBlue)};
    RgbImage page = render_page(s);
    EXPECT_TRUE(rgb_near(page, 5, 10, 255, 255, 255));
    EXPECT_TRUE(rgb_near(page, 30, 10, 255, 255, 255));
    EXPECT_TRUE(rgb_near(page, 50, 10, 0, 0, 255));
}

TEST(PdfNodes, PathGradientUsesThePathBounds) {
    scene::Scene s = make_scene(100, 20);
    scene::Path p;
    p.style.fill_color = scene::LinearGradient{{{0, kRed}, {1, kBlue}}, 90};
    // A square from x 50 to 100: the gradient spans only it.
    p.children = {scene::PathMove{0, 50, 0}, scene::PathLine{0, 100, 0}, scene::PathLine{0, 100, 20},
                  scene::PathLine{0, 50, 20}, scene::PathClose{}};
    s.children = {scene::Node{0, p}};
    RgbImage page = render_page(s);
    EXPECT_TRUE(rgb_near(page, 25, 10, 255, 255, 255));
    EXPECT_TRUE(rgb_near(page, 51, 10, 250, 0, 5, 8));
    EXPECT_TRUE(rgb_near(page, 98, 10, 5, 0, 250, 8));
}

}  // namespace
}  // namespace renderer_pdf
