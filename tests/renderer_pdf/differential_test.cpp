// The same scene through the raster renderer and as a PDF page rasterised by poppler: away from
// edges (where anti-aliasing differs) the pixels agree, so camera, transforms, clips, opacity
// and z order mean the same in both renderers.

#include <gtest/gtest.h>

#include <set>

#include "pdf_support.h"
#include "renderer_pdf/pdf_renderer.h"
#include "renderer_raster/render/raster_renderer.h"
#include "renderer_raster/render/scene_builders.h"

namespace renderer_pdf {
namespace {

using namespace renderer_pdf::test;
using renderer_raster::render::RasterRenderer;
using renderer_raster::test::as_group;
using renderer_raster::test::box;
using renderer_raster::test::fill_style;
using renderer_raster::test::group_node;
using renderer_raster::test::make_scene;
using renderer_raster::test::rect_node;

// Colours of whole bytes, so that both colour rules give the same bytes.
Color byte_colour(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1}; }

scene::Scene busy_scene() {
    scene::Scene s = make_scene(160, 120, byte_colour(230, 230, 230));
    s.camera = {1.25, 70, 55};  // zoomed, off centre

    scene::Node ellipse{0, scene::Ellipse{box(30, 10, 50, 30), fill_style(byte_colour(0, 128, 255))}};
    scene::Style rounded = fill_style(byte_colour(255, 128, 0));
    rounded.stroke_color = byte_colour(0, 0, 0);
    rounded.stroke_width = 3;
    scene::Node group = group_node(box(20, 20, 100, 70), {
        rect_node(box(-10, -10, 60, 50, 2), fill_style(byte_colour(200, 0, 0))),   // on top by z
        rect_node(box(20, 20, 60, 40, 1), rounded, 8),
        ellipse,                                                                     // z 0: lowest
    });
    as_group(group).node_box.rotation = 20;
    as_group(group).node_box.pivot_x = 50;
    as_group(group).node_box.pivot_y = 35;
    as_group(group).clip_x = 0.1;
    as_group(group).clip_w = 0.7;
    as_group(group).camera = {1.5, 40, 30};

    scene::Node faint = group_node(box(90, 70, 60, 40), {rect_node(0, 0, 40, 30, byte_colour(0, 0, 255)),
                                                         rect_node(20, 10, 40, 30, byte_colour(0, 160, 0))});
    as_group(faint).alpha = 0.6;

    scene::Path triangle;
    triangle.style = fill_style(byte_colour(120, 0, 160));
    triangle.children = {scene::PathMove{0, 5, 100}, scene::PathLine{0, 60, 115}, scene::PathLine{0, 20, 70},
                         scene::PathClose{}};
    s.children = {group, faint, scene::Node{0, triangle}};
    return s;
}

TEST(PdfAgainstRaster, BusySceneAgreesAwayFromEdges) {
    scene::Scene s = busy_scene();
    auto raster = RasterRenderer::render_scene(s, 1.0f);
    ASSERT_TRUE(raster) << raster.error().message;
    auto pdf = render_to_pdf(std::span<const scene::Scene>(&s, 1));
    ASSERT_TRUE(pdf);
    ScratchDir dir;
    RgbImage page = rasterize(dir.write("busy.pdf", *pdf));
    ASSERT_EQ(page.width, int(raster->width()));
    ASSERT_EQ(page.height, int(raster->height()));

    // A pixel is compared when the raster image is flat (within 2) over the 5 × 5 pixels around it.
    auto flat = [&](int x, int y) {
        auto c = raster->pixel(x, y);
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                auto n = raster->pixel(x + dx, y + dy);
                if (std::abs(n.r - c.r) > 2 || std::abs(n.g - c.g) > 2 || std::abs(n.b - c.b) > 2) return false;
            }
        }
        return true;
    };
    int compared = 0, differing = 0;
    std::set<uint32_t> colours;  // distinct colours compared: the test must see every part of the scene
    for (int y = 2; y < page.height - 2; ++y) {
        for (int x = 2; x < page.width - 2; ++x) {
            if (!flat(x, y)) continue;
            ++compared;
            auto want = raster->pixel(x, y);
            colours.insert(renderer_raster::render::pack_word(want) >> 4 & 0x0F0F0F);
            if (!rgb_near(page, x, y, want.r, want.g, want.b, 4)) {
                if (++differing <= 5) ADD_FAILURE() << rgb_near(page, x, y, want.r, want.g, want.b, 4).message();
            }
        }
    }
    EXPECT_EQ(differing, 0) << "of " << compared;
    EXPECT_GT(compared, page.width * page.height / 2);
    EXPECT_GE(colours.size(), 8u);
}

}  // namespace
}  // namespace renderer_pdf
