/*
 * Checks that a pipeline kept across renders gives the same pixels, PNG bytes and buffer contents
 * as the one-off render and encode functions. A sequence of unlike frames goes through one
 * pipeline, and each result is compared with a separate render before the next frame starts. The
 * buffer calls are compared in the same way, with one buffer for each side. The last test follows
 * ownership of the pixel map: a successful render makes one available, taking it leaves the
 * pipeline without one, and a failed render discards the one before.
 */
#include "renderer_raster/render/frame_pipeline.h"

#include <gtest/gtest.h>

#include <vector>

#include "renderer_raster/png/png_encoder.h"
#include "renderer_raster/render/raster_renderer.h"
#include "scene_builders.h"

namespace renderer_raster::test {
namespace {

using render::FramePipeline;
using render::RasterRenderer;

scene::Node ellipse_node(double x, double y, double w, double h, Color fill) {
    return scene::Node{0, scene::Ellipse{box(x, y, w, h), fill_style(fill)}};
}

// Frames with different content, sizes and backgrounds, rendered one after another: each must
// come out as a render into fresh memory would, with nothing left of the frame before.
struct Target {
    uint32_t width, height;
};
struct Frame {
    const char* name;
    scene::Scene scene;
    float scale;                   // used without a target
    std::optional<Target> target;  // fit into this size
};

// The order matters, since each frame is meant to expose leftovers of the one before: a
// transparent background after a white one, a small frame after a large one, and the first frame
// once more at the end.
std::vector<Frame> frame_sequence() {
    // Two of the shapes are translucent, so stale pixels beneath them would show in the blended
    // colour.
    auto shapes = [](double w, double h, Color background) {
        return make_scene(w, h, background,
                          {rect_node(2, 3, w / 2, h / 3, kRed),
                           ellipse_node(w / 3, h / 4, w / 2, h / 2, {0, 0, 1, 0.5f}),
                           rect_node(w - 12, h - 9, 10, 8, {0, 1, 0, 0.25f})});
    };
    // Fitting 100 × 50 into 64 × 64 gives 64 × 32 and leaves 32 rows uncovered; 50 × 100 gives 32
    // × 64 and leaves 32 columns instead. 64 × 48 into 128 × 96 is exactly twice the size, with
    // nothing left over.
    return {
        {"shapes", shapes(64, 48, kWhite), 1, {}},
        {"shapes at half scale", shapes(64, 48, kWhite), 0.5f, {}},
        {"transparent background", make_scene(40, 30, kNone, {rect_node(5, 5, 10, 10, {1, 0, 0, 0.5f})}), 1, {}},
        {"letterboxed", shapes(100, 50, {0.2f, 0.4f, 0.6f, 0.5f}), 1, Target{64, 64}},
        {"fitted exactly, larger", shapes(64, 48, kGreen), 1, Target{128, 96}},
        {"large", shapes(300, 200, {1, 1, 0, 1}), 1, {}},
        {"small after large", shapes(30, 20, kNone), 1, {}},
        {"letterboxed again, other side", shapes(50, 100, kBlue), 1, Target{64, 64}},
        {"first frame again", shapes(64, 48, kWhite), 1, {}},
    };
}

// Makes the same choice between target and scale as the test loop, but through the free-standing
// functions, so no pipeline state can reach the reference picture.
render::Pixmap render_fresh(const Frame& f) {
    auto pm = f.target ? render::render_scene_fitted(f.scene, f.target->width, f.target->height)
                       : RasterRenderer::render_scene(f.scene, f.scale);
    EXPECT_TRUE(pm.ok()) << f.name;
    return std::move(pm).value();
}

TEST(FramePipeline, ReusedFramesEqualFreshOnes) {
    for (png::RowFilter filter : {png::RowFilter::None, png::RowFilter::Up}) {
        const png::PngOptions options{1, filter};
        // Created outside the frame loop on purpose: a pipeline per frame would have nothing to
        // carry over and the test would prove nothing.
        FramePipeline pipeline(options);
        for (const Frame& f : frame_sequence()) {
            SCOPED_TRACE(f.name);
            auto got = f.target ? pipeline.render_fitted(f.scene, f.target->width, f.target->height)
                                : pipeline.render(f.scene, f.scale);
            ASSERT_TRUE(got.ok());
            const render::Pixmap& pm = *got;
            render::Pixmap want = render_fresh(f);
            // Sizes are compared before pixels because the words alone do not tell 64 × 48 from 48
            // × 64.
            ASSERT_EQ(pm.width(), want.width());
            ASSERT_EQ(pm.height(), want.height());
            ASSERT_TRUE(std::ranges::equal(pm.words(), want.words()));

            auto png = pipeline.encode_png(pm);
            ASSERT_TRUE(png.ok());
            // The same options are needed here, as the comparison is of file bytes and not of
            // decoded pixels.
            auto fresh_png = png::encode_png(want, options);
            ASSERT_TRUE(fresh_png.ok());
            EXPECT_TRUE(std::ranges::equal(*png, *fresh_png));
        }
    }
}

TEST(FramePipeline, BufferOperationsEqualOneOffCalls) {
    FramePipeline pipeline;
    const auto main_scene = make_scene(100, 50, kRed, {rect_node(10, 10, 20, 20, kBlue)});
    const auto strip_scene = make_scene(80, 10, kGreen);
    // None of these targets has the 2:1 shape of the main scene, so a plain fit leaves part of the
    // buffer outside the picture.
    for (auto [w, h, strip] : {std::tuple{40u, 30u, 6u}, {16u, 16u, 4u}, {64u, 20u, 5u}}) {
        // Both buffers start with the same filler, so a pixel that only one side writes shows up
        // as a difference.
        std::vector<uint32_t> got(w * h, 0xDEADBEEF), want(w * h, 0xDEADBEEF);
        ASSERT_TRUE(pipeline.render_to_buffer(main_scene, w, h, got).ok());
        ASSERT_TRUE(render::render_scene_to_buffer(main_scene, w, h, want).ok());
        EXPECT_EQ(got, want) << w << "x" << h;

        // The buffers are not refilled: both still hold the equal pictures from above, so the
        // strip render has old content to replace.
        ASSERT_TRUE(pipeline.render_with_strip_to_buffer(main_scene, strip_scene, strip, w, h, got).ok());
        ASSERT_TRUE(render::render_scene_with_strip_to_buffer(main_scene, strip_scene, strip, w, h, want).ok());
        EXPECT_EQ(got, want) << w << "x" << h << " strip " << strip;
    }
    // A strip of 4 is refused for a 4 × 4 target, and the marker value shows that the failing call
    // wrote nothing to the caller's buffer.
    std::vector<uint32_t> untouched(16, 7);
    EXPECT_EQ(pipeline.render_with_strip_to_buffer(main_scene, strip_scene, 4, 4, 4, untouched).error().message,
              "invalid target resolution");
    EXPECT_EQ(untouched, std::vector<uint32_t>(16, 7));
}

// The map of the last render can be taken out; the pipeline then starts a new one, and failures
// leave nothing to take.
TEST(FramePipeline, TakePixmap) {
    FramePipeline pipeline;
    EXPECT_FALSE(pipeline.take_pixmap());
    const auto s = make_scene(10, 10, kRed);
    ASSERT_TRUE(pipeline.render(s, 1).ok());
    auto taken = pipeline.take_pixmap();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->pixel(5, 5), premul(kRed));
    EXPECT_FALSE(pipeline.take_pixmap());

    // This render succeeds and its map is not taken, so the failure that follows has something to
    // discard.
    ASSERT_TRUE(pipeline.render_fitted(make_scene(20, 10, kBlue), 10, 10).ok());  // letterboxed
    EXPECT_EQ(pipeline.render(make_scene(40000, 1, kRed), 1).error().message, "invalid scene dimensions");
    EXPECT_FALSE(pipeline.take_pixmap());

    // The same render after a failure shows that the pipeline can still be used.
    ASSERT_TRUE(pipeline.render_fitted(make_scene(20, 10, kBlue), 10, 10).ok());
    auto letterboxed = pipeline.take_pixmap();
    ASSERT_TRUE(letterboxed);
    // 20 × 10 fits as 10 × 5, so row 0 lies in the opaque black bar and row 5 inside the picture.
    EXPECT_EQ(letterboxed->pixel(5, 0), (render::PremulRgba{0, 0, 0, 255}));
    EXPECT_EQ(letterboxed->pixel(5, 5), premul(kBlue));
    // The taken map is the caller's: a new render does not touch it.
    ASSERT_TRUE(pipeline.render(make_scene(10, 10, kGreen), 1).ok());
    // The green render has the same 10 × 10 size as the taken map, so shared memory would turn
    // this pixel green.
    EXPECT_EQ(taken->pixel(5, 5), premul(kRed));
}

}  // namespace
}  // namespace renderer_raster::test
