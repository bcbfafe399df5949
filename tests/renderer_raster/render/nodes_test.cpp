// Node drawing: z order, transforms, groups (camera, opacity, clips), rects, ellipses, paths,
// shape painting, and the cairo hazards guarded on the way.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "renderer_raster/render/raster_renderer.h"
#include "renderer_raster/render/scene_builders.h"

namespace renderer_raster::render {
namespace {

using namespace renderer_raster::test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const PremulRgba kBg = premul(kWhite);

Pixmap render(std::vector<scene::Node> nodes, double w = 100, double h = 100, Color bg = kWhite) {
    auto pm = RasterRenderer::render_scene(make_scene(w, h, bg, std::move(nodes)), 1);
    EXPECT_TRUE(pm.ok());
    return std::move(*pm);
}

scene::Node path_node(std::vector<scene::PathCommand> commands, scene::Style style, double z = 0) {
    scene::Path p;
    p.style = std::move(style);
    p.z_level.value = z;
    p.children = std::move(commands);
    return scene::Node{0, std::move(p)};
}

scene::Style stroke_style(Color c, double width) {
    scene::Style s;
    s.fill_color = kNone;
    s.stroke_color = c;
    s.stroke_width = width;
    return s;
}

// A horizontal line from (x0, y) to (x1, y).
std::vector<scene::PathCommand> hline(double x0, double x1, double y) {
    return {scene::PathMove{0, x0, y}, scene::PathLine{0, x1, y}};
}

TEST(ZOrder, StableByKey) {
    // A (z 1) red over 0..30, B (z 0) green over 10..40, C (z 1) blue over 20..50: drawn B, A, C.
    Pixmap pm = render({rect_node(0, 0, 30, 10, kRed, 1), rect_node(10, 0, 30, 10, kGreen, 0),
                        rect_node(20, 0, 30, 10, kBlue, 1)});
    EXPECT_TRUE(pixel_near(pm, 15, 5, premul(kRed)));   // A over B
    EXPECT_TRUE(pixel_near(pm, 25, 5, premul(kBlue)));  // C over both
    EXPECT_TRUE(pixel_near(pm, 35, 5, premul(kBlue)));
}

TEST(ZOrder, NaNKeysDrawEveryNodeOnceAfterTheOthers) {
    Pixmap pm = render({rect_node(0, 0, 50, 10, kRed, kNaN), rect_node(0, 0, 50, 10, kGreen, 2),
                        rect_node(60, 0, 10, 10, kBlue, kNaN), rect_node(0, 0, 50, 10, kBlue, 1)});
    EXPECT_TRUE(pixel_near(pm, 25, 5, premul(kRed)));  // the NaN-keyed one lands on top
    EXPECT_TRUE(pixel_near(pm, 65, 5, premul(kBlue)));
}

TEST(ZOrder, PathWithOwnKeyUsesParentTransform) {
    scene::Style stroke = stroke_style(kBlue, 6);
    auto g = group_node(box(50, 0, 50, 50), {path_node(hline(0, 40, 20), stroke, 5), rect_node(0, 0, 40, 40, kRed)});
    Pixmap pm = render({g});
    EXPECT_TRUE(pixel_near(pm, 70, 20, premul(kBlue)));  // path over the rect, in the group's space
    EXPECT_TRUE(pixel_near(pm, 70, 30, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 20, 20, kBg));
}

TEST(NodeTransform, PivotAndRotation) {
    // Box at (10, 20), pivot (5, 5), 90°: local (u, v) lands on (20 − v, 20 + u).
    auto b = box(10, 20, 10, 4);
    b.pivot_x = 5;
    b.pivot_y = 5;
    b.rotation = 90;
    Pixmap pm = render({rect_node(b, fill_style(kRed))});
    EXPECT_TRUE(pixel_near(pm, 18, 25, premul(kRed)));  // local (5, 2)
    EXPECT_TRUE(pixel_near(pm, 17, 21, premul(kRed)));  // local (1, 3)
    EXPECT_TRUE(pixel_near(pm, 14, 25, kBg));
    EXPECT_TRUE(pixel_near(pm, 18, 18, kBg));
    EXPECT_TRUE(pixel_near(pm, 12, 22, kBg));  // where the unrotated box would be

    auto s = box(10, 10, 20, 10);
    s.scale_x = 2;
    s.scale_y = 3;
    pm = render({rect_node(s, fill_style(kRed))});
    EXPECT_TRUE(pixel_near(pm, 49, 39, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 51, 41, kBg));
}

TEST(Group, CameraAtBoxCentreIsNeutralAndZoomDoubles) {
    auto child = rect_node(10, 10, 10, 10, kRed);
    Pixmap plain = render({group_node(box(20, 20, 40, 40), {child})});
    EXPECT_TRUE(pixel_near(plain, 35, 35, premul(kRed)));
    EXPECT_TRUE(pixel_near(plain, 29, 29, kBg));

    auto zoomed = group_node(box(20, 20, 40, 40), {child});
    as_group(zoomed).camera.camera_zoom = 2;  // around the box centre (40, 40) on the canvas
    Pixmap pm = render({zoomed});
    EXPECT_TRUE(pixel_near(pm, 21, 21, premul(kRed)));  // child (10, 10) → 40 + 2·(10 − 20) = 20
    EXPECT_TRUE(pixel_near(pm, 39, 39, premul(kRed)));  // child (20, 20) → 40
    EXPECT_TRUE(pixel_near(pm, 41, 41, kBg));
    EXPECT_TRUE(pixel_near(pm, 19, 19, kBg));
}

TEST(Group, OpacityMultipliesIntoEachChild) {
    auto g = group_node(box(0, 0, 100, 100), {rect_node(0, 0, 40, 40, kRed), rect_node(20, 20, 40, 40, kRed)});
    as_group(g).alpha = 0.5;
    Pixmap pm = render({g}, 100, 100, kNone);
    EXPECT_TRUE(pixel_near(pm, 10, 10, {128, 0, 0, 128}));  // one square: alpha 0.5
    EXPECT_TRUE(pixel_near(pm, 30, 30, {191, 0, 0, 191}));  // overlap: 0.75, not flattened
    // Nested groups multiply.
    auto outer = group_node(box(0, 0, 100, 100), {g});
    as_group(outer).alpha = 0.5;
    pm = render({outer}, 100, 100, kNone);
    EXPECT_TRUE(pixel_near(pm, 10, 10, {64, 0, 0, 64}));
}

struct ClipCase {
    const char* name;
    double clip_x, clip_y, clip_w, clip_h;
    bool enabled;
    double rotation;
    std::vector<std::pair<uint32_t, uint32_t>> red, bg;  // sampled pixels
};

// A 100×100 box at (50, 50) on a 200×200 canvas whose child overflows the box on all sides.
TEST(Group, Clips) {
    const ClipCase cases[] = {
        {"disabled full clip: no clip at all", 0, 0, 1, 1, false, 0, {{40, 40}, {100, 100}, {160, 160}}, {}},
        {"enabled full clip: the box", 0, 0, 1, 1, true, 0, {{52, 52}, {147, 147}}, {{47, 100}, {100, 152}}},
        {"left half", 0, 0, 0.5, 1, false, 0, {{60, 100}, {97, 100}}, {{103, 100}, {140, 100}, {45, 100}}},
        {"offset window", 0.25, 0.5, 0.5, 0.25, false, 0, {{100, 110}}, {{70, 110}, {100, 90}, {100, 130}}},
        {"rotated with the box", 0, 0, 0.5, 1, false, 90, {{100, 60}}, {{100, 140}, {60, 100}}},
        {"negative width hides the group", 0, 0, -0.1, 1, false, 0, {}, {{100, 100}, {40, 40}}},
        {"NaN height hides the group", 0, 0, 1, kNaN, true, 0, {}, {{100, 100}}},
        {"infinite x hides the group", kInf, 0, 0.5, 1, true, 0, {}, {{100, 100}}},
        {"zero height hides the group", 0, 0.5, 1, 0, true, 0, {}, {{100, 100}}},
    };
    for (const auto& c : cases) {
        auto b = box(50, 50, 100, 100);
        b.pivot_x = 50;
        b.pivot_y = 50;
        b.rotation = c.rotation;
        auto g = group_node(b, {rect_node(-20, -20, 140, 140, kRed)});
        auto& gr = as_group(g);
        gr.clip_x = c.clip_x;
        gr.clip_y = c.clip_y;
        gr.clip_w = c.clip_w;
        gr.clip_h = c.clip_h;
        gr.clip_enabled = c.enabled;
        Pixmap pm = render({g}, 200, 200);
        for (auto [x, y] : c.red) EXPECT_TRUE(pixel_near(pm, x, y, premul(kRed))) << c.name;
        for (auto [x, y] : c.bg) EXPECT_TRUE(pixel_near(pm, x, y, kBg)) << c.name;
    }
}

TEST(Group, ClipEdgeIsAntiAliasedAndIgnoresCamera) {
    // Clip right edge at x = 50.5: the column 50 is half covered.
    auto g = group_node(box(0, 0, 101, 100), {rect_node(0, 0, 101, 100, kRed)});
    as_group(g).clip_w = 0.5;
    Pixmap pm = render({g}, 100, 100, kNone);
    EXPECT_TRUE(pixel_near(pm, 50, 50, {128, 0, 0, 128}, 2));

    // The camera moves the children but not the clip window.
    auto cam = group_node(box(0, 0, 100, 100), {rect_node(0, 0, 100, 100, kRed)});
    auto& gr = as_group(cam);
    gr.clip_w = 0.5;
    gr.camera.camera_x = 100;  // children shift left by 50: only their right half remains, in the left half
    pm = render({cam}, 100, 100, kNone);
    EXPECT_TRUE(pixel_near(pm, 25, 50, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 75, 50, {0, 0, 0, 0}));
}

TEST(Group, NestedClipsAndOverlapInsideClip) {
    // Two overlapping translucent children inside a clip composite like unclipped ones.
    auto inner = group_node(box(0, 0, 100, 100),
                            {rect_node(0, 0, 60, 100, {1, 0, 0, 0.5f}), rect_node(40, 0, 60, 100, {1, 0, 0, 0.5f})});
    as_group(inner).clip_w = 0.8;
    auto outer = group_node(box(0, 0, 100, 100), {inner});
    as_group(outer).clip_h = 0.5;
    Pixmap pm = render({outer}, 100, 100, kNone);
    EXPECT_TRUE(pixel_near(pm, 20, 20, {128, 0, 0, 128}));
    EXPECT_TRUE(pixel_near(pm, 50, 20, {191, 0, 0, 191}));
    EXPECT_TRUE(pixel_near(pm, 90, 20, {0, 0, 0, 0}));  // outside the inner clip
    EXPECT_TRUE(pixel_near(pm, 20, 80, {0, 0, 0, 0}));  // outside the outer clip
}

TEST(Rect, RadiusRules) {
    // Negative radius: sharp corners.
    Pixmap pm = render({rect_node(box(10, 10, 80, 40), fill_style(kRed), -3)});
    EXPECT_TRUE(pixel_near(pm, 10, 10, premul(kRed)));
    // Radius 1000 on 100×40 is clamped to 20: the corner is cut, the middle of the short side reached.
    pm = render({rect_node(box(0, 10, 100, 40), fill_style(kRed), 1000)});
    EXPECT_TRUE(pixel_near(pm, 1, 11, kBg));
    EXPECT_TRUE(pixel_near(pm, 2, 14, kBg));
    EXPECT_TRUE(pixel_near(pm, 1, 30, premul(kRed), 3));
    EXPECT_TRUE(pixel_near(pm, 50, 11, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 10, 30, premul(kRed)));
}

TEST(Rect, ZeroWidthStrokesItsOutline) {
    scene::Style s = stroke_style(kBlue, 4);
    s.fill_color = kRed;
    Pixmap pm = render({rect_node(box(50, 10, 0, 80), s)});
    EXPECT_TRUE(pixel_near(pm, 50, 50, premul(kBlue)));
    EXPECT_TRUE(pixel_near(pm, 55, 50, kBg));
}

TEST(Rect, UnusableSizesDrawNothing) {
    for (double w : {-10.0, kNaN, kInf, 1e39}) {
        scene::Style s = stroke_style(kBlue, 4);
        s.fill_color = kRed;
        Pixmap pm = render({rect_node(box(10, 10, w, 50), s), rect_node(80, 80, 10, 10, kGreen)});
        EXPECT_TRUE(pixel_near(pm, 10, 30, kBg)) << w;
        EXPECT_TRUE(pixel_near(pm, 85, 85, premul(kGreen))) << w;
    }
}

TEST(Ellipse, InscribedInBox) {
    Pixmap pm = render({scene::Node{0, scene::Ellipse{box(10, 20, 80, 40), fill_style(kRed)}}});
    EXPECT_TRUE(pixel_near(pm, 50, 40, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 11, 40, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 50, 21, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 13, 23, kBg));  // corner of the box
    EXPECT_TRUE(pixel_near(pm, 87, 57, kBg));
}

TEST(Path, CroppedCommands) {
    scene::Style s = stroke_style(kBlue, 6);
    scene::Path p;
    p.style = s;
    p.children = hline(0, 100, 50);
    p.crop_start = 0.25;
    p.crop_end = 0.75;
    Pixmap pm = render({scene::Node{0, p}});
    EXPECT_TRUE(pixel_near(pm, 50, 50, premul(kBlue)));
    EXPECT_TRUE(pixel_near(pm, 20, 50, kBg));
    EXPECT_TRUE(pixel_near(pm, 80, 50, kBg));
    p.crop_start = 0.6;
    p.crop_end = 0.4;  // nothing left
    pm = render({scene::Node{0, p}});
    EXPECT_TRUE(pixel_near(pm, 50, 50, kBg));
}

TEST(FillAndStroke, InvisibleAndUnusableColours) {
    // Alpha 0 fill and stroke: nothing at all is painted, not even a transparent black.
    scene::Style none = stroke_style({1, 0, 0, 0}, 4);
    none.fill_color = Color{0, 0, 1, 0};
    Pixmap pm = render({rect_node(box(10, 10, 80, 80), none)}, 100, 100, {0, 1, 0, 0.5f});
    EXPECT_TRUE(pixel_near(pm, 50, 50, {0, 128, 0, 128}, 0));
    EXPECT_TRUE(pixel_near(pm, 10, 10, {0, 128, 0, 128}, 0));

    // A red of 1.5 is unusable: opaque black times the opacity.
    scene::Style bad = fill_style({1.5f, 0, 0, 1});
    bad.alpha = 0.5;
    pm = render({rect_node(box(10, 10, 80, 80), bad)}, 100, 100, kNone);
    EXPECT_TRUE(pixel_near(pm, 50, 50, {0, 0, 0, 128}));

    // Fill alpha times style alpha times inherited opacity.
    scene::Style half = fill_style({1, 0, 0, 0.5f});
    half.alpha = 0.5;
    pm = render({rect_node(box(10, 10, 80, 80), half)}, 100, 100, kNone);
    EXPECT_TRUE(pixel_near(pm, 50, 50, {64, 0, 0, 64}));
}

scene::Style gradient_style(std::vector<scene::GradientStop> stops, double angle) {
    scene::Style s;
    s.fill_color = scene::LinearGradient{std::move(stops), angle};
    return s;
}

TEST(FillAndStroke, GradientDirection) {
    struct Case {
        double angle;
        uint32_t red_x, red_y, blue_x, blue_y;
    };
    // A 200×100 rect: 90° runs left to right, 0° bottom to top, 180° top to bottom.
    const Case cases[] = {{90, 1, 50, 198, 50}, {0, 100, 98, 100, 1}, {180, 100, 1, 100, 98}, {270, 198, 50, 1, 50}};
    for (const auto& c : cases) {
        auto s = gradient_style({{0, kRed}, {1, kBlue}}, c.angle);
        Pixmap pm = render({rect_node(box(0, 0, 200, 100), s)}, 200, 100);
        EXPECT_TRUE(pixel_near(pm, c.red_x, c.red_y, premul(kRed), 6)) << c.angle;
        EXPECT_TRUE(pixel_near(pm, c.blue_x, c.blue_y, premul(kBlue), 6)) << c.angle;
        EXPECT_TRUE(pixel_near(pm, 100, 50, {128, 0, 128, 255}, 4)) << c.angle;
    }
}

// Stops are used in list order with clamped offsets: an offset above 1 is placed at 1, NaN at 0,
// and a stop listed after a later one is moved up to it (a hard edge), never re-sorted.
TEST(FillAndStroke, GradientStopOffsets) {
    struct Case {
        const char* name;
        std::vector<scene::GradientStop> stops;
        PremulRgba at_quarter, at_middle, at_end;
    };
    const Case cases[] = {
        {"beyond 1 clamps to 1", {{0, kRed}, {1.7, kBlue}}, {191, 0, 64, 255}, {128, 0, 128, 255}, {0, 0, 255, 255}},
        {"NaN clamps to 0", {{kNaN, kRed}, {1, kBlue}}, {191, 0, 64, 255}, {128, 0, 128, 255}, {0, 0, 255, 255}},
        {"out of order stays in list order",
         {{0, kRed}, {1, kBlue}, {0.5, kGreen}},
         {191, 0, 64, 255},
         {128, 0, 128, 255},
         {0, 0, 255, 255}},
        {"hard edge from a backwards stop",
         {{0, kRed}, {0.5, kRed}, {0.25, kBlue}, {1, kBlue}},
         {255, 0, 0, 255},
         {0, 0, 255, 255},
         {0, 0, 255, 255}},
        {"one stop is a solid fill", {{0.3, kGreen}}, {0, 255, 0, 255}, {0, 255, 0, 255}, {0, 255, 0, 255}},
    };
    for (const auto& c : cases) {
        Pixmap pm = render({rect_node(box(0, 0, 400, 10), gradient_style(c.stops, 90))}, 400, 10);
        EXPECT_TRUE(pixel_near(pm, 100, 5, c.at_quarter, 4)) << c.name;
        EXPECT_TRUE(pixel_near(pm, 201, 5, c.at_middle, 4)) << c.name;
        EXPECT_TRUE(pixel_near(pm, 398, 5, c.at_end, 4)) << c.name;
    }
}

TEST(FillAndStroke, GradientVisibilityAndOpacity) {
    // All stops transparent: skipped. No stops: skipped.
    for (auto stops : {std::vector<scene::GradientStop>{{0, {1, 0, 0, 0}}, {1, {0, 0, 1, 0}}},
                       std::vector<scene::GradientStop>{}}) {
        Pixmap pm = render({rect_node(box(0, 0, 100, 100), gradient_style(stops, 90))}, 100, 100, kGreen);
        EXPECT_TRUE(pixel_near(pm, 50, 50, premul(kGreen), 0));
    }
    // Stop alphas take the shape's opacity; unusable stop colours become black.
    auto s = gradient_style({{0, {2, 0, 0, 1}}, {1, {2, 0, 0, 1}}}, 90);
    s.alpha = 0.5;
    Pixmap pm = render({rect_node(box(0, 0, 100, 100), s)}, 100, 100, kNone);
    EXPECT_TRUE(pixel_near(pm, 50, 50, {0, 0, 0, 128}));
    // A non-finite angle cannot give a gradient: nothing visible is painted.
    pm = render({rect_node(box(0, 0, 100, 100), gradient_style({{0, kRed}, {1, kBlue}}, kNaN))}, 100, 100, kGreen);
    EXPECT_TRUE(pixel_near(pm, 50, 50, premul(kGreen), 0));
}

TEST(FillAndStroke, Dashes) {
    auto dashed = [](double on, double off, double offset) {
        scene::Style s = stroke_style(kBlue, 4);
        s.dash = std::pair{on, off};
        s.dash_offset = offset;
        return path_node(hline(0, 100, 50), s);
    };
    Pixmap pm = render({dashed(10, 5, 0)});
    for (uint32_t x : {2u, 8u, 17u, 23u, 32u}) EXPECT_TRUE(pixel_near(pm, x, 50, premul(kBlue))) << x;
    for (uint32_t x : {12u, 27u, 42u}) EXPECT_TRUE(pixel_near(pm, x, 50, kBg)) << x;

    pm = render({dashed(10, 5, 5)});  // pattern shifted back by 5
    EXPECT_TRUE(pixel_near(pm, 2, 50, premul(kBlue)));
    EXPECT_TRUE(pixel_near(pm, 7, 50, kBg));

    // Unusable patterns draw the stroke solid.
    for (auto [on, off, offset] : std::vector<std::tuple<double, double, double>>{
             {-1, 5, 0}, {0, 0, 0}, {5, -1, 0}, {kNaN, 5, 0}, {10, 5, kInf}, {kInf, 1, 0}}) {
        pm = render({dashed(on, off, offset)});
        for (uint32_t x : {2u, 12u, 27u, 42u, 97u}) {
            EXPECT_TRUE(pixel_near(pm, x, 50, premul(kBlue))) << on << " " << off << " " << offset << " x " << x;
        }
    }
}

// cairo dashes a path one piece at a time; a pattern that would cut one path into more than a
// million pieces is drawn solid instead (here two million dashes along a very long line).
TEST(FillAndStroke, DashesBeyondAMillionPiecesDrawSolid) {
    scene::Style s = stroke_style(kBlue, 4);
    s.dash = std::pair{0.5, 0.5};
    Pixmap pm = render({path_node(hline(-1e6, 1e6, 50), s)});
    for (uint32_t x : {10u, 50u, 90u}) EXPECT_TRUE(pixel_near(pm, x, 50, premul(kBlue))) << x;
    // A short path with the same pattern is dashed: its pixels are half covered.
    pm = render({path_node(hline(0, 100, 50), s)});
    EXPECT_TRUE(pixel_near(pm, 50, 50, {128, 128, 255, 255}, 8));
}

TEST(FillAndStroke, HairlineAndStrokeWidths) {
    // Width 0: a one-pixel hairline, whatever the transform's scale.
    auto g = group_node(box(0, 0, 100, 100), {path_node(hline(0, 100, 50.5), stroke_style(kBlue, 0))});
    as_group(g).node_box.scale_y = 0.1;  // would thin a scaled stroke to nothing
    as_group(g).node_box.pivot_y = 50.5;
    Pixmap pm = render({g, rect_node(0, 0, 10, 10, kRed)});
    EXPECT_TRUE(pixel_near(pm, 50, 50, premul(kBlue)));
    EXPECT_TRUE(pixel_near(pm, 50, 48, kBg));
    EXPECT_TRUE(pixel_near(pm, 5, 5, premul(kRed)));  // the next sibling keeps its own transform

    // Dashed hairline: dashes in path units, about a pixel wide.
    scene::Style dashed = stroke_style(kBlue, 0);
    dashed.dash = std::pair{10.0, 10.0};
    pm = render({path_node(hline(0, 100, 50.5), dashed)});
    EXPECT_TRUE(pixel_near(pm, 5, 50, premul(kBlue), 2));
    EXPECT_TRUE(pixel_near(pm, 15, 50, kBg));

    // Negative and non-finite widths draw no stroke.
    for (double w : {-2.0, kNaN, kInf}) {
        pm = render({path_node(hline(0, 100, 50), stroke_style(kBlue, w))});
        EXPECT_TRUE(pixel_near(pm, 50, 50, kBg)) << w;
    }
}

// cairo drops everything drawn after a context enters an error state (a singular or non-finite
// matrix, a bad dash array, NaN). Each of these nodes must be skipped without hurting the
// sibling drawn after it.
TEST(CairoGuards, SiblingAfterUndrawableNodeStillDraws) {
    std::vector<std::pair<const char*, scene::Node>> bad;
    auto zero = box(10, 10, 30, 30);
    zero.scale_x = 0;
    bad.emplace_back("zero scale", rect_node(zero, fill_style(kRed)));
    auto nan_scale = box(10, 10, 30, 30);
    nan_scale.scale_y = kNaN;
    bad.emplace_back("NaN scale", rect_node(nan_scale, fill_style(kRed)));
    auto inf_pos = box(kInf, 10, 30, 30);
    bad.emplace_back("infinite position", rect_node(inf_pos, fill_style(kRed)));
    auto nan_rot = box(10, 10, 30, 30);
    nan_rot.rotation = kNaN;
    bad.emplace_back("NaN rotation", rect_node(nan_rot, stroke_style(kRed, 3)));
    auto zero_group = group_node(box(10, 10, 30, 30), {rect_node(0, 0, 30, 30, kRed)});
    as_group(zero_group).camera.camera_zoom = 0;
    bad.emplace_back("group camera zoom 0", zero_group);
    auto clipped_zero = group_node(box(10, 10, 30, 30), {rect_node(0, 0, 30, 30, kRed)});
    as_group(clipped_zero).node_box.scale_x = 0;
    as_group(clipped_zero).clip_enabled = true;
    bad.emplace_back("clipped group scaled to 0", clipped_zero);
    scene::Style neg_dash = stroke_style(kRed, 3);
    neg_dash.dash = std::pair{-1.0, -1.0};
    bad.emplace_back("negative dash", path_node(hline(10, 40, 20), neg_dash));
    scene::Style zero_dash = stroke_style(kRed, 3);
    zero_dash.dash = std::pair{0.0, 0.0};
    bad.emplace_back("all-zero dash", path_node(hline(10, 40, 20), zero_dash));
    bad.emplace_back("NaN colour", rect_node(10, 10, 30, 30, {std::nanf(""), 0, 0, 1}));
    bad.emplace_back("NaN path point", path_node({scene::PathMove{0, 10, 10}, scene::PathLine{0, kNaN, 30}},
                                                 stroke_style(kRed, 3)));
    scene::Style nan_width = stroke_style(kRed, kNaN);
    bad.emplace_back("NaN stroke width", rect_node(box(10, 10, 30, 30), nan_width));
    scene::Style huge_width = stroke_style(kRed, 1e30);
    bad.emplace_back("huge stroke width", rect_node(box(10, 10, 30, 30), huge_width));
    auto huge = box(10, 10, 30, 30);
    huge.scale_x = huge.scale_y = 1e30;
    bad.emplace_back("huge scale", rect_node(huge, stroke_style(kRed, 2)));
    auto tiny = box(10, 10, 30, 30);
    tiny.scale_x = tiny.scale_y = 1e-30;
    bad.emplace_back("tiny scale", rect_node(tiny, stroke_style(kRed, 2)));
    scene::Style alpha_nan = fill_style(kRed);
    alpha_nan.alpha = kNaN;
    bad.emplace_back("NaN style alpha", rect_node(box(10, 10, 30, 30), alpha_nan));

    for (auto& [name, node] : bad) {
        Pixmap pm = render({node, rect_node(60, 60, 20, 20, kBlue)});
        EXPECT_TRUE(pixel_near(pm, 70, 70, premul(kBlue))) << name;
        // The same inside a clipped group, where drawing goes through an offscreen layer.
        auto g = group_node(box(0, 0, 100, 100), {node, rect_node(60, 60, 20, 20, kBlue)});
        as_group(g).clip_enabled = true;
        pm = render({g});
        EXPECT_TRUE(pixel_near(pm, 70, 70, premul(kBlue))) << name << " (clipped)";
    }
}

}  // namespace
}  // namespace renderer_raster::render

namespace renderer_raster::render {
namespace {

// A chain of `depth` groups, one inside the other, around `leaf`; level i (counted from the
// leaf) clips to the fraction clip_w(i) of its width.
template <class ClipW>
scene::Node nest(scene::Node leaf, int depth, ClipW clip_w) {
    scene::Node n = std::move(leaf);
    for (int i = 0; i < depth; ++i) {
        scene::Group g;
        g.node_box = box(0, 0, 100, 100);
        g.camera = {1, 50, 50};
        g.clip_w = clip_w(i);
        g.children.push_back(std::move(n));
        n = scene::Node{0, std::move(g)};
    }
    return n;
}

// Node records are a flat list, so a small document can nest groups ten thousand deep. The walk
// stops drawing past 1024 levels instead of running out of stack.
TEST(Group, VeryDeepNesting) {
    auto no_clip = [](int) { return 1.0; };
    std::vector<scene::Node> nodes;  // built by moves: copying a deep tree recurses as deep
    nodes.push_back(nest(rect_node(0, 0, 10, 10, kRed), 10000, no_clip));
    nodes.push_back(nest(rect_node(20, 0, 10, 10, kBlue), 1000, no_clip));
    Pixmap pm = render(std::move(nodes));
    EXPECT_TRUE(pixel_near(pm, 5, 5, kBg));               // below the depth bound: not drawn
    EXPECT_TRUE(pixel_near(pm, 25, 5, premul(kBlue)));    // within it: drawn
}

// 40 nested clips, the outermost narrowest (60 % of the width). Past 16 offscreen layers the
// clips apply directly; the pixels stay the same.
TEST(Group, ManyNestedClips) {
    std::vector<scene::Node> nodes;
    nodes.push_back(nest(rect_node(0, 0, 100, 100, kRed), 40, [](int i) { return 0.99 - 0.01 * i; }));
    Pixmap pm = render(std::move(nodes));
    EXPECT_TRUE(pixel_near(pm, 59, 50, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 61, 50, kBg));
    EXPECT_TRUE(pixel_near(pm, 60, 50, kBg, 1));  // the edge falls on a pixel boundary
}

}  // namespace
}  // namespace renderer_raster::render
