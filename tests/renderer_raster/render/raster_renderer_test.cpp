/*
 * Renders small scenes and checks the canvas size, exact pixels and error messages of the layers
 * that build on each other. A plain render sizes its canvas from scene and scale; a fitted render
 * picks the scale for a given target and centres the result on opaque black; the buffer variants
 * write such a picture into caller memory as words with a zero top byte. Failures come back as a
 * status with a message, so tests assert success before reading pixels, and buffers are prefilled
 * with a marker word to reveal stray writes.
 */
#include "renderer_raster/render/raster_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "renderer_raster/render/scene_builders.h"

namespace renderer_raster::render {
namespace {

using namespace renderer_raster::test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr PremulRgba kBlackBar{0, 0, 0, 255};

TEST(RenderScene, CanvasSize) {
    struct Case {
        double w, h;
        float scale;
        uint32_t want_w, want_h;
    };
    // Each side is the scene size times the scale, rounded, with 1 as the floor, so zero, negative
    // and NaN products still give a canvas: 101 × 0.5 = 50.5 becomes 51, while -20 becomes 1.
    const Case cases[] = {
        {1920, 1080, 1, 1920, 1080}, {1920, 1080, 0.5f, 960, 540}, {1920, 1080, 0, 1, 1},
        {0.3, 10, 1, 1, 10},          // rounds to 0, then 1
        {3.5, 2.5, 1, 4, 3},          // halves away from zero
        {101, 101, 0.5f, 51, 51},     // 50.5
        {kNaN, 5, 1, 1, 5},           {-20, 5, 1, 1, 5},
        {100, 100, std::numeric_limits<float>::quiet_NaN(), 1, 1},
        {32767, 1, 1, 32767, 1},
    };
    for (const auto& c : cases) {
        auto pm = RasterRenderer::render_scene(make_scene(c.w, c.h), c.scale);
        ASSERT_TRUE(pm.ok()) << c.w << "x" << c.h << " @" << c.scale;
        EXPECT_EQ(pm->width(), c.want_w) << c.w << "x" << c.h << " @" << c.scale;
        EXPECT_EQ(pm->height(), c.want_h) << c.w << "x" << c.h << " @" << c.scale;
    }
}

// A full-HD preview at the editor's largest scale would need hundreds of gigabytes; it fails
// instead of allocating.
TEST(RenderScene, RefusesOversizedCanvas) {
    struct Case {
        double w, h;
        float scale;
    };
    // Side length and area are separate limits: 1920 × 256 = 491520 is too long a side, whereas
    // 16385 × 16384 has acceptable sides but exceeds 2^28 pixels by one row of 16384.
    const Case cases[] = {{1920, 1080, 256}, {32768, 1, 1}, {1, 40000, 1}, {16385, 16384, 1}, {1e30, 1, 1}};
    for (const auto& c : cases) {
        auto pm = RasterRenderer::render_scene(make_scene(c.w, c.h), c.scale);
        ASSERT_FALSE(pm.ok()) << c.w << "x" << c.h << " @" << c.scale;
        EXPECT_EQ(pm.error().message, "invalid scene dimensions");
    }
}

TEST(RenderScene, BackgroundBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Color fill;
        PremulRgba want;
    };
    // One channel outside 0 to 1, or NaN, turns the whole colour into opaque black instead of
    // being clamped, even when alpha is only 1.0001; negative zero still counts as 0. Usable
    // colours are premultiplied before rounding: 0.2 × 0.25 × 255 = 12.75 gives 13.
    const Case cases[] = {
        {{1, 0, 0, 0.5f}, {128, 0, 0, 128}},
        {{1, 0.5f, 0, 1}, {255, 128, 0, 255}},
        {{1.2f, 0, 0, 1}, {0, 0, 0, 255}},
        {{0, 0, 1, 0}, {0, 0, 0, 0}},
        {{1, 1, 1, 1.0001f}, {0, 0, 0, 255}},
        {{nan, 0, 0, 1}, {0, 0, 0, 255}},
        {{-0.0f, 0, 1, 1}, {0, 0, 255, 255}},
        {{0.2f, 0.4f, 0.6f, 0.25f}, {13, 26, 38, 64}},
    };
    for (const auto& c : cases) {
        auto pm = RasterRenderer::render_scene(make_scene(3, 2, c.fill), 1);
        ASSERT_TRUE(pm.ok());
        for (uint32_t y = 0; y < 2; ++y) {
            for (uint32_t x = 0; x < 3; ++x) EXPECT_TRUE(pixel_near(*pm, x, y, c.want, 0));
        }
    }
}

TEST(RenderScene, CameraPlacesSceneOrigin) {
    // Camera at the scene origin: the origin is drawn at the canvas centre.
    auto s = make_scene(100, 100, kWhite, {rect_node(0, 0, 10, 10, kRed)});
    // The camera holds zoom, x, y, and a scene x lands at 50 + zoom · (x - camera x) on this
    // canvas, so the rect at 0..10 covers 50..60.
    s.camera = {1, 0, 0};
    auto pm = RasterRenderer::render_scene(s, 1);
    ASSERT_TRUE(pm.ok());
    EXPECT_TRUE(pixel_near(*pm, 55, 55, premul(kRed)));
    EXPECT_TRUE(pixel_near(*pm, 45, 45, premul(kWhite)));
    EXPECT_TRUE(pixel_near(*pm, 5, 5, premul(kWhite)));

    // Zoom 2 at the centre: the middle half of the scene fills the canvas.
    auto zoomed = make_scene(100, 100, kWhite, {rect_node(25, 25, 50, 50, kRed)});
    // The rect's edges 25 and 75 map to 50 + 2 · (25 - 50) = 0 and 50 + 2 · (75 - 50) = 100, which
    // is why all four corner pixels are red.
    zoomed.camera = {2, 50, 50};
    pm = RasterRenderer::render_scene(zoomed, 1);
    ASSERT_TRUE(pm.ok());
    for (auto [x, y] : {std::pair{0u, 0u}, {99u, 0u}, {0u, 99u}, {99u, 99u}, {50u, 50u}}) {
        EXPECT_TRUE(pixel_near(*pm, x, y, premul(kRed)));
    }

    // Scale and camera together: scale 0.5 halves everything after the camera.
    pm = RasterRenderer::render_scene(make_scene(100, 100, kWhite, {rect_node(60, 60, 40, 40, kRed)}), 0.5f);
    ASSERT_TRUE(pm.ok());
    EXPECT_TRUE(pixel_near(*pm, 40, 40, premul(kRed)));
    EXPECT_TRUE(pixel_near(*pm, 28, 28, premul(kWhite)));
}

TEST(RenderSceneFitted, LetterboxBars) {
    struct Case {
        double w, h;
        uint32_t tw, th;
        // First and last pixel rows/columns of the scene inside the target.
        uint32_t x0, y0, x1, y1;
    };
    // The smaller of the two side ratios wins: min(1920 / 1000, 1080 / 500) = 1.92 gives 960 rows,
    // leaving (1080 - 960) / 2 = 60 above and below. The last scene row is therefore 60 + 960 - 1
    // = 1019.
    const Case cases[] = {
        {1000, 500, 1920, 1080, 0, 60, 1919, 1019},    // scale 1.92: 1920×960 at (0, 60)
        {1000, 1000, 1920, 1080, 420, 0, 1499, 1079},  // scale 1.08: 1080×1080 at (420, 0)
    };
    for (const auto& c : cases) {
        auto pm = render_scene_fitted(make_scene(c.w, c.h, kBlue), c.tw, c.th);
        ASSERT_TRUE(pm.ok());
        ASSERT_EQ(pm->width(), c.tw);
        ASSERT_EQ(pm->height(), c.th);
        for (uint32_t y = 0; y < c.th; y += 1) {
            // Every row is checked, but only at the target's edges, the scene's edges and the
            // middle, which is enough to catch a shifted or resized bar.
            for (uint32_t x : {0u, c.x0, (c.x0 + c.x1) / 2, c.x1, c.tw - 1}) {
                bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
                ASSERT_TRUE(pixel_near(*pm, x, y, inside ? premul(kBlue) : kBlackBar, 0));
            }
        }
    }
}

TEST(RenderSceneFitted, TranslucentBackgroundOverBlackBars) {
    // The scale is 1, so the 50 scene rows sit at 25..74: row 10 is a bar and row 50 is scene.
    auto pm = render_scene_fitted(make_scene(100, 50, {1, 0, 0, 0.5f}), 100, 100);
    ASSERT_TRUE(pm.ok());
    EXPECT_TRUE(pixel_near(*pm, 50, 10, kBlackBar, 0));
    EXPECT_TRUE(pixel_near(*pm, 50, 50, {128, 0, 0, 255}, 0));  // composited over the black letterbox
}

TEST(RenderSceneFitted, MatchingAspectEqualsPlainRender) {
    // Both side ratios are 2, so there are no bars and the fitted picture must match the scale 2
    // render word for word. The opaque background matters: a translucent one would be composited
    // over black in the fitted render and keep its alpha in the plain one.
    auto s = make_scene(400, 300, kWhite, {rect_node(10, 10, 100, 50, kRed), rect_node(200, 150, 30, 30, kBlue)});
    auto fitted = render_scene_fitted(s, 800, 600);
    auto plain = RasterRenderer::render_scene(s, 2);
    ASSERT_TRUE(fitted.ok());
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE(std::equal(fitted->words().begin(), fitted->words().end(), plain->words().begin(),
                           plain->words().end()));
}

// Negative scene sizes give a negative fitting scale and a render larger than the target: the
// copy is placed at a negative offset and clipped.
TEST(RenderSceneFitted, RenderLargerThanTarget) {
    // The minimum of 1920 / -1000 = -1.92 and 1080 / -500 = -2.16 is the larger in magnitude, and
    // the two minus signs cancel in the size. The 2160-pixel width then overhangs the target by
    // 120 on each side.
    auto s = make_scene(-1000, -500, kBlue);
    auto pm = render_scene_fitted(s, 1920, 1080);  // scale −2.16: a 2160×1080 render at (−120, 0)
    ASSERT_TRUE(pm.ok());
    ASSERT_EQ(pm->width(), 1920u);
    ASSERT_EQ(pm->height(), 1080u);
    for (uint32_t x : {0u, 960u, 1919u}) EXPECT_TRUE(pixel_near(*pm, x, 540, premul(kBlue), 0));
}

TEST(RenderSceneFitted, TargetErrors) {
    struct Case {
        double w, h;
        uint32_t tw, th;
        const char* message;
    };
    const Case cases[] = {
        {1000, 500, 0, 1080, "invalid target resolution"},
        {1000, 500, 1920, 0, "invalid target resolution"},
        {1000, 500, 40000, 10, "invalid target resolution"},
        {1000, 500, 20000, 20000, "invalid target resolution"},  // over 2^28 pixels
    };
    for (const auto& c : cases) {
        auto pm = render_scene_fitted(make_scene(c.w, c.h), c.tw, c.th);
        ASSERT_FALSE(pm.ok()) << c.tw << "x" << c.th;
        EXPECT_EQ(pm.error().message, c.message);
    }
}

TEST(RenderSceneToBuffer, WritesOnlyWhatBothHold) {
    std::vector<uint32_t> buffer(16, 0xDEADBEEF);
    // The 4×4 window needs 16 words but the span offers 10; that is a short write and not an
    // error, and the words past the span must keep the marker.
    auto status = render_scene_to_buffer(make_scene(4, 4, {1, 0, 0, 0.5f}), 4, 4, std::span(buffer).first(10));
    ASSERT_TRUE(status.ok());
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], 0x00800000u) << i;  // red premultiplied, as over black
    for (size_t i = 10; i < 16; ++i) EXPECT_EQ(buffer[i], 0xDEADBEEFu) << i;

    // A buffer longer than the window keeps its tail.
    std::vector<uint32_t> longer(20, 0xDEADBEEF);
    ASSERT_TRUE(render_scene_to_buffer(make_scene(4, 4, kBlue), 4, 4, longer).ok());
    EXPECT_EQ(longer[15], 0x000000FFu);
    EXPECT_EQ(longer[16], 0xDEADBEEFu);
}

TEST(RenderSceneToBuffer, FailureLeavesBufferUntouched) {
    std::vector<uint32_t> buffer(16, 0xDEADBEEF);
    auto status = render_scene_to_buffer(make_scene(4, 4, kBlue), 0, 4, buffer);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "invalid target resolution");
    for (uint32_t w : buffer) EXPECT_EQ(w, 0xDEADBEEFu);
}

TEST(RenderSceneWithStrip, StackedScenes) {
    const uint32_t w = 800, total = 600, strip = 150;
    std::vector<uint32_t> buffer(size_t(w) * total, 0xDEADBEEF);
    // The strip takes the bottom 150 rows and the main scene the 600 - 150 = 450 above it. Both
    // scenes match the aspect of their part (1600×900 at 0.5, 800×150 at 1), so no bars appear and
    // row 450 is where the colour changes.
    auto status = render_scene_with_strip_to_buffer(make_scene(1600, 900, kRed), make_scene(800, 150, kBlue), strip, w,
                                                    total, buffer);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(buffer[0], 0x00FF0000u);
    EXPECT_EQ(buffer[449 * w + 400], 0x00FF0000u);  // last main row
    EXPECT_EQ(buffer[450 * w + 400], 0x000000FFu);  // first strip row
    EXPECT_EQ(buffer[599 * w + 799], 0x000000FFu);
}

TEST(RenderSceneWithStrip, StripErrors) {
    struct Case {
        uint32_t strip, w, total;
    };
    // The strip must be at least one row and leave at least one for the main scene, so 600 of 600
    // is refused just like 700 of 600.
    const Case cases[] = {{600, 800, 600}, {700, 800, 600}, {0, 800, 600}, {10, 0, 600}, {20000, 10, 40000}};  // last: each part fits, the window does not
    for (const auto& c : cases) {
        std::vector<uint32_t> buffer(16, 0xDEADBEEF);
        auto status = render_scene_with_strip_to_buffer(make_scene(10, 10), make_scene(10, 10), c.strip, c.w, c.total,
                                                        buffer);
        ASSERT_FALSE(status.ok()) << c.strip << " " << c.w << " " << c.total;
        EXPECT_EQ(status.error().message, "invalid target resolution");
        // The whole request has to be checked before the first write, or a failing strip could
        // leave the main scene half delivered.
        for (uint32_t word : buffer) EXPECT_EQ(word, 0xDEADBEEFu);
    }
}

}  // namespace
}  // namespace renderer_raster::render
