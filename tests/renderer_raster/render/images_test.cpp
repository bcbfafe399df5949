// Image nodes: placement, opacity, SVG and OpenRaster layers, and SVG drawing from two threads.

#include <gtest/gtest.h>

#include <thread>

#include "renderer_core/image_cache/image_cache.h"
#include "renderer_raster/render/raster_renderer.h"
#include "renderer_raster/render/render_test_support.h"
#include "renderer_raster/render/scene_builders.h"

namespace renderer_raster::render {
namespace {

using namespace renderer_raster::test;

const PremulRgba kBg = premul(kWhite);

std::string fixture(const char* name) { return std::string(VL_TEST_DATA_DIR "/render/fixtures/") + name; }

scene::Node image_node(const char* file, scene::NodeBox b, bool keep_aspect = true) {
    scene::Image img;
    img.node_box = b;
    img.path = scene::make_text(fixture(file));
    img.keep_aspect = keep_aspect;
    return scene::Node{0, std::move(img)};
}
scene::Image& as_image(scene::Node& n) { return std::get<scene::Image>(n.content); }

scene::ImageLayer view(const char* name, double x, double y, double alpha) {
    scene::ImageLayer l;
    l.layer_name = scene::make_text(name);
    l.node_box.x = x;
    l.node_box.y = y;
    l.alpha = alpha;
    return l;
}

class ImageNodes : public ::testing::Test {
protected:
    void SetUp() override { init_render_resources(); }

    Pixmap render(std::vector<scene::Node> nodes, double w = 200, double h = 100) {
        auto pm = RasterRenderer::render_scene(make_scene(w, h, kWhite, std::move(nodes)), 1);
        EXPECT_TRUE(pm.ok());
        return std::move(*pm);
    }
};

TEST_F(ImageNodes, KeepAspectCentresAndOtherwiseStretches) {
    // A 10×10 image in a 200×100 box: 100×100 at (50, 0), or stretched over the whole box.
    Pixmap pm = render({image_node("red10.png", box(0, 0, 200, 100))});
    EXPECT_TRUE(pixel_near(pm, 100, 50, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 52, 2, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 147, 97, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 47, 50, kBg));
    EXPECT_TRUE(pixel_near(pm, 152, 50, kBg));

    pm = render({image_node("red10.png", box(0, 0, 200, 100), false)});
    EXPECT_TRUE(pixel_near(pm, 2, 50, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 197, 50, premul(kRed)));
}

TEST_F(ImageNodes, OpacityAndPremultipliedPixels) {
    auto half = image_node("red10.png", box(0, 0, 100, 100));
    as_image(half).alpha = 0.5;
    Pixmap pm = render({half}, 100, 100);
    EXPECT_TRUE(pixel_near(pm, 50, 50, {255, 128, 128, 255}, 2));  // half red over white

    // A translucent image pixel (0, 0, 255, 128) composites as itself.
    pm = render({image_node("blue_half10.png", box(0, 0, 100, 100))}, 100, 100);
    EXPECT_TRUE(pixel_near(pm, 50, 50, {127, 127, 255, 255}, 2));
}

TEST_F(ImageNodes, NothingForMissingFilesOrEmptyBoxes) {
    auto missing = image_node("missing.png", box(0, 0, 100, 100));
    auto zero_w = image_node("red10.png", box(0, 0, 0, 100));
    auto neg_h = image_node("red10.png", box(0, 0, 100, -5));
    for (auto& n : {missing, zero_w, neg_h}) {
        Pixmap pm = render({n, rect_node(150, 50, 10, 10, kBlue)});
        EXPECT_TRUE(pixel_near(pm, 50, 50, kBg));
        EXPECT_TRUE(pixel_near(pm, 155, 55, premul(kBlue)));
    }
}

// A translucent image goes through an intermediate of its box; for a box beyond the pixel map
// limits (32767 a side, 2^28 pixels), of the part of it that shows.
TEST_F(ImageNodes, TranslucentImagesLargerThanAPixelMapDrawWhatShows) {
    for (auto [w, h] : {std::pair{40000.0, 10.0}, std::pair{20000.0, 20000.0}}) {
        auto n = image_node("red10.png", box(0, 0, w, h), false);
        as_image(n).alpha = 0.5;
        Pixmap pm = render({n, rect_node(150, 50, 10, 10, kBlue)});
        EXPECT_TRUE(pixel_near(pm, 5, 5, {255, 128, 128, 255}, 2)) << w << "x" << h;
        EXPECT_TRUE(pixel_near(pm, 155, 55, premul(kBlue))) << w << "x" << h;
    }
}

// wide40000.png is wider than a cairo surface holds: 40000 × 10, left half red, right half blue.
TEST_F(ImageNodes, ImagesWiderThanASurfaceAreDrawn) {
    const PremulRgba red = premul(kRed), blue = premul(kBlue);
    struct Case {
        const char* name;
        scene::NodeBox b;
        double alpha;
        std::vector<std::pair<int, PremulRgba>> expect;  // x along the row y = 50
    };
    const PremulRgba pink{255, 128, 128, 255}, lilac{128, 128, 255, 255};
    const Case cases[] = {
        {"fitted", box(0, 0, 200, 100), 1, {{2, red}, {98, red}, {102, blue}, {197, blue}}},
        {"translucent", box(0, 0, 200, 100), 0.5, {{2, pink}, {98, pink}, {102, lilac}, {197, lilac}}},
        // Ten times magnified: only the source pixels 19990 to 20010 show, around the seam.
        {"magnified", box(-199900, 0, 400000, 100), 1, {{2, red}, {93, red}, {107, blue}, {197, blue}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = image_node("wide40000.png", c.b, false);
        as_image(n).alpha = c.alpha;
        Pixmap pm = render({n});
        for (auto [x, colour] : c.expect) EXPECT_TRUE(pixel_near(pm, x, 50, colour, 2)) << x;
    }
}

TEST_F(ImageNodes, RasterIgnoresLayerLists) {
    auto n = image_node("red10.png", box(0, 0, 100, 100));
    as_image(n).hidden_layers = {scene::make_text("anything")};
    as_image(n).layers = {view("x", 0, 0, 0)};
    Pixmap pm = render({n}, 100, 100);
    EXPECT_TRUE(pixel_near(pm, 50, 50, premul(kRed)));
}

struct SvgCase {
    const char* name;
    std::vector<scene::ImageLayer> layers;
    std::vector<const char*> hidden;
    PremulRgba a, b, c;  // centre of each layer's square
};

// layers.svg: A red, B green, C blue squares of 10×10 side by side, drawn at scale 2.
TEST_F(ImageNodes, SvgWholeAndByLayers) {
    const PremulRgba red = premul(kRed), green = premul(kGreen), blue = premul(kBlue);
    const SvgCase cases[] = {
        {"whole", {}, {}, red, green, blue},
        {"hidden B", {}, {"B"}, red, kBg, blue},
        {"view of A at alpha 0", {view("A", 0, 0, 0)}, {}, kBg, green, blue},
        {"view of C at half alpha", {view("C", 0, 0, 0.5)}, {}, red, green, {128, 128, 255, 255}},
        {"unknown hidden label", {}, {"Z"}, red, green, blue},
    };
    for (const auto& c : cases) {
        auto n = image_node("layers.svg", box(0, 0, 60, 20));
        as_image(n).layers = c.layers;
        for (const char* h : c.hidden) as_image(n).hidden_layers.push_back(scene::make_text(h));
        Pixmap pm = render({n}, 60, 20);
        EXPECT_TRUE(pixel_near(pm, 10, 10, c.a, 2)) << c.name;
        EXPECT_TRUE(pixel_near(pm, 30, 10, c.b, 2)) << c.name;
        EXPECT_TRUE(pixel_near(pm, 50, 10, c.c, 2)) << c.name;
    }
}

// A layer view's offset is in pixel-map pixels, after the node transform: a node scaled by 2
// moves its layer by 10 pixels for x 10, not by 20.
TEST_F(ImageNodes, SvgLayerOffsetIsNotScaled) {
    auto n = image_node("layers.svg", box(0, 0, 30, 10));
    as_image(n).node_box.scale_x = 2;
    as_image(n).node_box.scale_y = 2;
    as_image(n).layers = {view("A", 10, 0, 1)};
    Pixmap pm = render({n}, 100, 40);
    EXPECT_TRUE(pixel_near(pm, 12, 10, premul(kRed)));    // A spans 10..30 now
    EXPECT_TRUE(pixel_near(pm, 18, 10, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 5, 10, kBg));              // where A was
    EXPECT_TRUE(pixel_near(pm, 25, 10, premul(kGreen)));  // B stays, drawn after A
}

// stack.ora: "bottom" (20×20 red) at (0, 0), "top" (20×20 blue) at (30, 40) in a 100×100 stack.
TEST_F(ImageNodes, OpenRasterLayers) {
    // Fitted at scale 0.5: the top layer's corner lands on node point (15, 20).
    auto whole = image_node("stack.ora", box(0, 0, 50, 50), false);
    Pixmap pm = render({whole}, 100, 100);
    EXPECT_TRUE(pixel_near(pm, 5, 5, premul(kRed)));
    EXPECT_TRUE(pixel_near(pm, 16, 21, premul(kBlue)));
    EXPECT_TRUE(pixel_near(pm, 24, 29, premul(kBlue)));
    EXPECT_TRUE(pixel_near(pm, 14, 19, kBg));
    EXPECT_TRUE(pixel_near(pm, 26, 31, kBg));

    auto filtered = image_node("stack.ora", box(0, 0, 50, 50), false);
    as_image(filtered).hidden_layers = {scene::make_text("bottom")};
    as_image(filtered).layers = {view("top", 5, 0, 1)};
    pm = render({filtered}, 100, 100);
    EXPECT_TRUE(pixel_near(pm, 5, 5, kBg));
    EXPECT_TRUE(pixel_near(pm, 21, 21, premul(kBlue)));  // moved by 5 pixels
    EXPECT_TRUE(pixel_near(pm, 17, 21, kBg));
}

// Two threads draw the same scene with a shared SVG image (the cache hands both the same
// parsed drawing) and must get the picture a single thread gets.
TEST_F(ImageNodes, TwoThreadsShareOneSvg) {
    auto n = image_node("layers.svg", box(0, 0, 60, 20));
    auto by_layer = image_node("layers.svg", box(0, 20, 60, 20));
    as_image(by_layer).hidden_layers = {scene::make_text("B")};
    auto s = make_scene(60, 40, kWhite, {n, by_layer});
    auto reference = RasterRenderer::render_scene(s, 4);
    ASSERT_TRUE(reference.ok());
    bool same[2] = {true, true};
    auto work = [&](int t) {
        for (int i = 0; i < 20; ++i) {
            auto pm = RasterRenderer::render_scene(s, 4);
            same[t] = same[t] && pm.ok() &&
                      std::equal(pm->words().begin(), pm->words().end(), reference->words().begin());
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

}  // namespace
}  // namespace renderer_raster::render
