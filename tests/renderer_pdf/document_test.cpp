/*
 * Checks the document as a whole: the number, size and order of pages, backgrounds, and what comes
 * back when a scene or the output fails. Most tests render scenes to bytes in memory, write them
 * to a scratch directory and read page sizes or pixels back from that file. The last test instead
 * hands write_pdf a sink of its own, so that it can refuse data at chosen points.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "pdf_support.h"
#include "renderer_pdf/pdf_renderer.h"
#include "renderer_pdf/pdf_renderer_impl.h"
#include "renderer_raster/render/scene_builders.h"

namespace renderer_pdf {
namespace {

using namespace renderer_pdf::test;
using renderer_raster::test::kBlue;
using renderer_raster::test::kNone;
using renderer_raster::test::kRed;
using renderer_raster::test::kWhite;
using renderer_raster::test::make_scene;
using renderer_raster::test::rect_node;

TEST(RenderToPdf, OnePagePerSceneOfTheSceneSize) {
    // The last scene measures 0.5 by 300.25, so rounding page sizes to whole units would fail
    // here.
    std::vector<scene::Scene> scenes = {make_scene(1920, 1080), make_scene(200, 100, kRed), make_scene(0.5, 300.25)};
    auto pdf = render_to_pdf(scenes);
    ASSERT_TRUE(pdf) << pdf.error().message;
    EXPECT_EQ(std::string(pdf->begin(), pdf->begin() + 5), "%PDF-");
    ScratchDir dir;
    std::vector<PageSize> sizes = page_sizes(dir.write("doc.pdf", *pdf));
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_DOUBLE_EQ(sizes[0].width, 1920);
    EXPECT_DOUBLE_EQ(sizes[0].height, 1080);
    EXPECT_DOUBLE_EQ(sizes[1].width, 200);
    EXPECT_DOUBLE_EQ(sizes[1].height, 100);
    EXPECT_DOUBLE_EQ(sizes[2].width, 0.5);
    EXPECT_DOUBLE_EQ(sizes[2].height, 300.25);
}

TEST(RenderToPdf, PagesShowTheirOwnSceneInOrder) {
    // The third scene paints x 0 to 20 of its 40 red, so the samples at 10 and 30 fall in
    // different halves and show both the rectangle and the background under it.
    std::vector<scene::Scene> scenes = {make_scene(40, 30, kRed), make_scene(40, 30, kBlue),
                                        make_scene(40, 30, kWhite, {rect_node(0, 0, 20, 30, kRed)})};
    auto pdf = render_to_pdf(scenes);
    ASSERT_TRUE(pdf);
    ScratchDir dir;
    auto file = dir.write("doc.pdf", *pdf);
    EXPECT_TRUE(rgb_near(rasterize(file, 1), 20, 15, 255, 0, 0));
    EXPECT_TRUE(rgb_near(rasterize(file, 2), 20, 15, 0, 0, 255));
    RgbImage third = rasterize(file, 3);
    EXPECT_TRUE(rgb_near(third, 10, 15, 255, 0, 0));
    EXPECT_TRUE(rgb_near(third, 30, 15, 255, 255, 255));
}

TEST(RenderToPdf, AnUnusableSceneSizeFailsTheWholeDocument) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double w, h;
    };
    // Being positive and finite is not enough: 1e39 fits a double but exceeds the largest float,
    // about 3.4e38, and 1e7 and 1e-30 are refused as well.
    const Case bad[] = {{0, 100},   {100, 0},     {-5, 100},       {kNaN, 100}, {100, kInf},
                        {1e39, 10}, {FLT_MAX, 10}, {1e7, 10},      {10, 1e-30}};
    for (const Case& c : bad) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        // The bad scene comes third: the two before it are fine, and still no bytes come back.
        std::vector<scene::Scene> scenes = {make_scene(100, 100), make_scene(50, 50), make_scene(c.w, c.h)};
        auto pdf = render_to_pdf(scenes);
        ASSERT_FALSE(pdf);
        EXPECT_EQ(pdf.error().message, "invalid scene dimensions");
    }
}

TEST(RenderToPdf, AnEmptyListGivesTheWritersSingleBlankPage) {
    // Having no scenes counts as success, and the result is still a document with one page, 1 by
    // 1.
    auto pdf = render_to_pdf(std::span<const scene::Scene>());
    ASSERT_TRUE(pdf) << pdf.error().message;
    ScratchDir dir;
    std::vector<PageSize> sizes = page_sizes(dir.write("empty.pdf", *pdf));
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_DOUBLE_EQ(sizes[0].width, 1);
    EXPECT_DOUBLE_EQ(sizes[0].height, 1);
}

TEST(RenderToPdf, BackgroundAlphaIsTheFillOpacity) {
    // Half-opaque red over white paper leaves green and blue at 255 × (1 - 0.5) = 127.5, hence the
    // 128 expected below.
    std::vector<scene::Scene> scenes = {make_scene(20, 20, {1, 0, 0, 0.5f}), make_scene(20, 20, kNone),
                                        make_scene(20, 20, {0, 0, 1, 7.0f})};
    auto pdf = render_to_pdf(scenes);
    ASSERT_TRUE(pdf);
    ScratchDir dir;
    auto file = dir.write("bg.pdf", *pdf);
    EXPECT_TRUE(rgb_near(rasterize(file, 1), 10, 10, 255, 128, 128));
    EXPECT_TRUE(rgb_near(rasterize(file, 2), 10, 10, 255, 255, 255));  // transparent: the paper shows
    EXPECT_TRUE(rgb_near(rasterize(file, 3), 10, 10, 0, 0, 255));       // alpha above 1 counts as 1
}

TEST(RenderToPdf, ScenesAreTakenByReference) {
    scene::Scene a = make_scene(30, 10, kRed), b = make_scene(10, 30, kBlue);
    // One scene is listed twice with the other between them, so the sizes show that pages follow
    // the pointer list and that a scene can serve for more than one page.
    const scene::Scene* refs[] = {&b, &a, &b};
    auto pdf = render_to_pdf(std::span<const scene::Scene* const>(refs));
    ASSERT_TRUE(pdf);
    ScratchDir dir;
    std::vector<PageSize> sizes = page_sizes(dir.write("refs.pdf", *pdf));
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_DOUBLE_EQ(sizes[1].width, 30);
    EXPECT_DOUBLE_EQ(sizes[2].width, 10);
}

TEST(RenderToPdf, AWriterFailureIsASerializationError) {
    std::vector<scene::Scene> scenes = {make_scene(100, 100, kRed), make_scene(100, 100, kBlue)};
    const scene::Scene* refs[] = {&scenes[0], &scenes[1]};
    auto whole = render_to_pdf(scenes);
    ASSERT_TRUE(whole);
    // The full length sets the points of refusal: with total - 1, every byte but the last would
    // fit, so only the write that completes the document is turned away.
    const size_t total = whole->size();
    // Refuse the first write, one in the middle (while a page is written out, where cairo itself
    // loses the failure), and the last.
    for (size_t refuse_after : {size_t(0), total / 2, total - 1}) {
        SCOPED_TRACE(refuse_after);
        size_t written = 0;
        base::Status st = write_pdf(refs, [&](std::span<const uint8_t> data) {
            // A refused block is not counted, so a later, smaller block may still fit and be
            // accepted. The failure must be reported even then, which means that write_pdf has to
            // remember an earlier refusal and cannot go by the last write alone.
            if (written + data.size() > refuse_after) return false;
            written += data.size();
            return true;
        });
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message, "PDF serialization error: error while writing to output stream");
    }
}

}  // namespace
}  // namespace renderer_pdf
