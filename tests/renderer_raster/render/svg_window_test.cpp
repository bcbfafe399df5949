// SVG images magnified far beyond the canvas are drawn through a window of what shows: the
// pixels land where the whole drawing puts them, inside its box and outside it.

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
        std::ofstream(path()) << kDrawing;
    }
    void TearDown() override { renderer_core::image_cache::clear_image_cache(); }
    std::string path() const { return (dir_->path() / "drawing.svg").native(); }

    // The drawing magnified 1000 times (40000 × 30000 pixels) with its point (ux, uy) at the
    // canvas's (0, 0).
    Pixmap render(double ux, double uy) {
        scene::Image img;
        img.node_box = box(-ux * 1000, -uy * 1000, 40000, 30000);
        img.path = scene::make_text(path());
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
    const PremulRgba half_red{255, 128, 128, 255}, blue = premul(Color{0, 0, 1, 1}), white = premul(kWhite);
    // The box's left edge at canvas x 32: white (nothing between the square and the box), then
    // the translucent group.
    Pixmap edge = render(-0.032, 15);
    EXPECT_TRUE(pixel_near(edge, 30, 20, white));
    EXPECT_TRUE(pixel_near(edge, 34, 20, half_red));
    // The box's top-left corner at canvas (32, 32).
    Pixmap corner = render(-0.032, -0.032);
    EXPECT_TRUE(pixel_near(corner, 34, 34, half_red));
    EXPECT_TRUE(pixel_near(corner, 34, 30, white));
    EXPECT_TRUE(pixel_near(corner, 30, 34, white));
    // Outside the box only: the blue square, which lies outside any window of the box.
    Pixmap outside = render(-15, 10);
    EXPECT_TRUE(pixel_near(outside, 10, 10, blue));
    // Far inside.
    Pixmap inside = render(20, 15);
    EXPECT_TRUE(pixel_near(inside, 63, 63, half_red));
}

}  // namespace
}  // namespace renderer_raster::render
