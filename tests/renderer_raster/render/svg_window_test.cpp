// SVG images magnified far beyond the canvas are drawn through a window of what shows: the
// pixels land where the whole drawing puts them, inside its box and outside it, and the
// drawing's root stays its root, so style sheets and percentages mean what they mean at zoom 1.

#include <gtest/gtest.h>

#include <fstream>

#include "base/temp_dir.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_raster/render/raster_renderer.h"
#include "renderer_raster/render/render_test_support.h"
#include "renderer_raster/render/scene_builders.h"

namespace renderer_raster::render {
namespace {

using namespace renderer_raster::test;

// A 40×30 drawing: a translucent red group over its whole box, and a blue square left of it.
constexpr const char* kDrawing =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
    R"(<rect x="-20" y="0" width="10" height="30" fill="#0000ff"/>)"
    R"(<g style="opacity:0.5"><rect width="40" height="30" fill="#ff0000"/></g></svg>)";

class MagnifiedSvg : public ::testing::Test {
protected:
    void SetUp() override {
        init_render_resources();
        auto dir = base::TempDir::create("velloran-svg-window-");
        ASSERT_TRUE(dir);
        dir_.emplace(std::move(*dir));
    }
    void TearDown() override { renderer_core::image_cache::clear_image_cache(); }

    std::string write(const std::string& name, const char* svg) {
        std::string p = (dir_->path() / name).native();
        std::ofstream(p) << svg;
        return p;
    }

    // The 40×30 drawing at `path` magnified `zoom` times with its point (ux, uy) at the canvas's
    // (0, 0).
    Pixmap render(const std::string& path, double ux, double uy, double zoom = 1000) {
        scene::Image img;
        img.node_box = box(-ux * zoom, -uy * zoom, 40 * zoom, 30 * zoom);
        img.path = scene::make_text(path);
        img.keep_aspect = true;
        std::vector<scene::Node> nodes;
        nodes.push_back(scene::Node{0, std::move(img)});
        auto pm = RasterRenderer::render_scene(make_scene(64, 64, kWhite, std::move(nodes)), 1);
        EXPECT_TRUE(pm.ok());
        return std::move(*pm);
    }

    std::optional<base::TempDir> dir_;
};

TEST_F(MagnifiedSvg, TheVisiblePartLandsWhereTheWholeDrawingPutsIt) {
    const std::string path = write("drawing.svg", kDrawing);
    const PremulRgba half_red{255, 128, 128, 255}, blue = premul(Color{0, 0, 1, 1}), white = premul(kWhite);
    // The box's left edge at canvas x 32: white (nothing between the square and the box), then
    // the translucent group.
    Pixmap edge = render(path, -0.032, 15);
    EXPECT_TRUE(pixel_near(edge, 30, 20, white));
    EXPECT_TRUE(pixel_near(edge, 34, 20, half_red));
    // The box's top-left corner at canvas (32, 32).
    Pixmap corner = render(path, -0.032, -0.032);
    EXPECT_TRUE(pixel_near(corner, 34, 34, half_red));
    EXPECT_TRUE(pixel_near(corner, 34, 30, white));
    EXPECT_TRUE(pixel_near(corner, 30, 34, white));
    // Outside the box only: the blue square, which lies outside any window of the box.
    Pixmap outside = render(path, -15, 10);
    EXPECT_TRUE(pixel_near(outside, 10, 10, blue));
    // Far inside.
    Pixmap inside = render(path, 20, 15);
    EXPECT_TRUE(pixel_near(inside, 63, 63, half_red));
}

// Each drawing has a group (of opacity 1) that librsvg would draw through a layer, so that it is
// drawn through a window when magnified. At the drawing point `at`, blue shows left of canvas
// x 32 and red right of it, as at zoom 1.
TEST_F(MagnifiedSvg, TheRootStaysTheRoot) {
    struct Case {
        const char* name;
        const char* svg;
        double at_x, at_y;
    };
    const Case cases[] = {
        {":root > rect matches the root's children",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><style>:root > rect { fill: #0000ff }</style>)"
         R"(<rect width="20" height="30" fill="#ff0000"/><g opacity="1"><rect x="20" width="20" height="30" fill="#ff0000"/></g></svg>)",
         20, 15},
        {"svg svg rect matches no rect of a drawing without nested drawings",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><style>svg svg rect { fill: #00ff00 }</style>)"
         R"(<rect width="20" height="30" fill="#0000ff"/><g opacity="1"><rect x="20" width="20" height="30" fill="#ff0000"/></g></svg>)",
         20, 15},
        {"percentages are of the whole view box",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30" viewBox="0 0 80 60">)"
         R"(<rect width="50%" height="100%" fill="#0000ff"/><g opacity="1"><rect x="50%" width="50%" height="100%" fill="#ff0000"/></g></svg>)",
         20, 15},
        {"a view box fitted to the right keeps its place",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30" viewBox="0 0 10 10" preserveAspectRatio="xMaxYMid meet">)"
         R"(<rect width="5" height="10" fill="#0000ff"/><g opacity="1"><rect x="5" width="5" height="10" fill="#ff0000"/></g></svg>)",
         25, 15},
        {"a sliced view box keeps its place",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30" viewBox="0 0 10 10" preserveAspectRatio="xMinYMax slice">)"
         R"(<rect width="5" height="10" fill="#0000ff"/><g opacity="1"><rect x="5" width="5" height="10" fill="#ff0000"/></g></svg>)",
         20, 15},
    };
    const PremulRgba blue = premul(Color{0, 0, 1, 1}), red = premul(kRed);
    int n = 0;
    for (const Case& c : cases) {
        const double zoom = 50;  // 2000 × 1500 pixels: far more than the canvas shows
        Pixmap pm = render(write("case" + std::to_string(n++) + ".svg", c.svg), c.at_x - 32 / zoom,
                           c.at_y - 32 / zoom, zoom);
        EXPECT_TRUE(pixel_near(pm, 28, 32, blue)) << c.name;
        EXPECT_TRUE(pixel_near(pm, 36, 32, red)) << c.name;
    }
}

// Drawings whose box reaches far beyond what cairo takes as it is: turned, translucent, or
// inking far outside their box (drawn at a reduced scale then), each shows at the canvas's
// middle the colour of the drawing's point placed there.
TEST_F(MagnifiedSvg, FarDrawingsShowTheirPart) {
    const std::string halves = write("halves.svg",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
        R"(<rect width="20" height="30" fill="#0000ff"/><rect x="20" width="20" height="30" fill="#ff0000"/></svg>)");
    const std::string far_ink = write("far_ink.svg",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><circle cx="-4000" cy="0" r="1"/>)"
        R"(<rect width="20" height="30" fill="#0000ff"/><g opacity="0.999"><rect x="20" width="20" height="30" fill="#ff0000"/></g></svg>)");
    const PremulRgba blue = premul(Color{0, 0, 1, 1}), red = premul(kRed);
    const double zoom = 1e6;  // 4e7 × 3e7 pixels
    for (const std::string& path : {halves, far_ink}) {
        for (double rotation : {0.0, 30.0}) {
            for (double alpha : {1.0, 0.5}) {
                for (auto [ux, want] : {std::pair{10.0, blue}, std::pair{30.0, red}}) {
                    scene::Image img;
                    // The drawing's point (ux, 15) at the canvas's middle, the turn about it.
                    img.node_box = box(32 - ux * zoom, 32 - 15 * zoom, 40 * zoom, 30 * zoom);
                    img.node_box.rotation = rotation;
                    img.node_box.pivot_x = ux * zoom;
                    img.node_box.pivot_y = 15 * zoom;
                    img.path = scene::make_text(path);
                    img.alpha = alpha;
                    std::vector<scene::Node> nodes;
                    nodes.push_back(scene::Node{0, std::move(img)});
                    auto pm = RasterRenderer::render_scene(make_scene(64, 64, kWhite, std::move(nodes)), 1);
                    ASSERT_TRUE(pm.ok());
                    PremulRgba expected = want;
                    if (alpha != 1.0) {
                        for (uint8_t* c : {&expected.r, &expected.g, &expected.b})
                            *c = uint8_t(std::lround(*c * alpha + 255 * (1 - alpha)));
                    }
                    EXPECT_TRUE(pixel_near(*pm, 32, 32, expected, 2))
                        << path << ", turned " << rotation << ", alpha " << alpha << ", x " << ux;
                }
            }
        }
    }
}

}  // namespace
}  // namespace renderer_raster::render
