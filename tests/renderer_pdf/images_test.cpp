/*
 * Checks how image nodes reach the PDF: which objects are embedded, where the pixels land, and how
 * opacity, layers and unreadable files are treated. Tests build small scenes, mostly around a PNG
 * written on the spot or a fixture file, and turn them into a document in the fixture's scratch
 * directory. The result is then examined in two ways, by listing the embedded images and by
 * rasterising pages and sampling points away from edges. One test drives PdfRenderer directly on a
 * cairo context, and another renders the same pages on four threads at once.
 */
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "pdf_support.h"
#include "renderer_core/support/log_capture.h"
#include "renderer_core/support/test_fonts.h"
#include "renderer_pdf/pdf_renderer.h"
#include "renderer_pdf/pdf_renderer_impl.h"
#include "renderer_raster/png/png_encoder.h"
#include "renderer_raster/render/scene_builders.h"

namespace renderer_pdf {
namespace {

using namespace renderer_pdf::test;
using renderer_raster::render::Pixmap;
using renderer_raster::render::PremulRgba;
using renderer_raster::test::box;
using renderer_raster::test::kBlue;
using renderer_raster::test::kRed;
using renderer_raster::test::make_scene;
using renderer_raster::test::rect_node;

// The two literals are joined at compile time, so VL_TEST_DATA_DIR must be defined as a string
// literal. The closing slash lets tests append a bare file name.
const std::string kFixtures = VL_TEST_DATA_DIR "/fixtures/";

// A PNG file of one premultiplied colour.
std::filesystem::path write_png(const ScratchDir& dir, const std::string& name, uint32_t w, uint32_t h,
                                PremulRgba pixel) {
    std::optional<Pixmap> pm = Pixmap::create(w, h);
    // The words take the colour as given, already multiplied by alpha, so a caller asking for
    // half-opaque red passes {128, 0, 0, 128} and not {255, 0, 0, 128}.
    for (uint32_t& word : pm->words()) word = renderer_raster::render::pack_word(pixel);
    auto png = renderer_raster::png::encode_png(*pm);
    return dir.write(name, *png);
}

// With the default keep_aspect of false the picture is stretched to fill the box, which lets the
// tests work out sample points from the box alone.
scene::Node image_node(const std::filesystem::path& path, scene::NodeBox b, bool keep_aspect = false,
                       double alpha = 1) {
    scene::Image img;
    img.node_box = b;
    img.path = scene::make_text(path.string());
    img.keep_aspect = keep_aspect;
    img.alpha = alpha;
    return scene::Node{0, std::move(img)};
}

// std::get throws std::bad_variant_access if the node holds something other than an image, so a
// wrong node ends the test at once.
scene::Image& as_image(scene::Node& n) { return std::get<scene::Image>(n.content); }

scene::ImageLayer image_layer(const std::string& name, double alpha, double x = 0, double y = 0) {
    scene::ImageLayer l;
    l.layer_name = scene::make_text(name);
    l.alpha = alpha;
    l.node_box.x = x;
    l.node_box.y = y;
    return l;
}

// A failed render is recorded without stopping the test, and an empty file is written in place of
// the document. The file name is fixed, so a test that makes two documents has to read the first
// before it writes the second, as render_page does.
std::filesystem::path write_pdf(const ScratchDir& dir, const std::vector<scene::Scene>& scenes) {
    auto pdf = render_to_pdf(scenes);
    EXPECT_TRUE(pdf) << (pdf ? "" : pdf.error().message);
    return dir.write("doc.pdf", pdf ? *pdf : std::vector<uint8_t>{});
}

// GoogleTest builds a new fixture object for each test, so dir_ is not shared between tests, while
// the resources are set up once before the first of them.
class PdfImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test_support::init_test_resources(); }
    RgbImage render_page(scene::Scene s) { return rasterize(write_pdf(dir_, {std::move(s)})); }
    ScratchDir dir_;
};

TEST_F(PdfImages, OnePngOnTenPagesIsEmbeddedOnce) {
    auto png = write_png(dir_, "red.png", 8, 4, {255, 0, 0, 255});
    std::vector<scene::Scene> pages;
    for (int i = 0; i < 10; ++i) {
        // The same file is placed twice per page at two sizes, 20 placements in all. The listing
        // must still show one object of 8 by 4 pixels, so neither the page nor the drawn size may
        // lead to another copy.
        pages.push_back(make_scene(40, 40, {1, 1, 1, 1},
                                   {image_node(png, box(0, 0, 20, 10)), image_node(png, box(0, 20, 40, 20))}));
    }
    std::vector<ImageRow> rows = list_images(write_pdf(dir_, pages));
    std::set<int> objects, pages_seen;
    for (const ImageRow& r : rows) {
        // The listing can hold rows of other types, which would add objects that are not the
        // picture itself.
        if (r.type != "image") continue;
        objects.insert(r.object);
        pages_seen.insert(r.page);
        EXPECT_EQ(r.width, 8);
        EXPECT_EQ(r.height, 4);
    }
    EXPECT_EQ(pages_seen.size(), 10u);
    EXPECT_EQ(objects.size(), 1u);
}

TEST_F(PdfImages, ImagesWiderThanACairoImageAreEmbeddedInTiles) {
    // 40000 × 10, the left half red, the right half blue.
    const std::string png = VL_TEST_DATA_DIR "/../renderer_raster/render/fixtures/wide40000.png";
    auto pdf = write_pdf(dir_, {make_scene(200, 20, {1, 1, 1, 1}, {image_node(png, box(0, 0, 200, 20))})});
    std::vector<int> widths;
    for (const ImageRow& r : list_images(pdf)) {
        if (r.type != "image") continue;
        widths.push_back(r.width);
        EXPECT_EQ(r.height, 10);
    }
    // A cairo image surface is at most 32767 pixels wide, which leaves 40000 - 32767 = 7233 for
    // the second tile. The exact list also rules out a tile being embedded twice.
    EXPECT_EQ(widths, (std::vector<int>{32767, 7233}));
    RgbImage page = rasterize(pdf);
    // The scale across is 200 / 40000, so the red half ends at x = 100. Samples at 163 and 164 lie
    // on both sides of the join, where a gap or a blended tile edge would let the white background
    // through.
    for (int x : {2, 50, 98}) EXPECT_TRUE(rgb_near(page, x, 10, 255, 0, 0)) << x;
    // The tiles meet at x = 163.8.
    for (int x : {102, 160, 163, 164, 166, 197}) EXPECT_TRUE(rgb_near(page, x, 10, 0, 0, 255)) << x;
}

TEST_F(PdfImages, KeepAspectCentresAndOtherwiseStretches) {
    // To fit 100 × 50 into 200 × 200 the smaller of the scales 2 and 4 is used. That leaves 200 -
    // 50 × 2 = 100 rows free, half above the picture and half below.
    auto png = write_png(dir_, "wide.png", 100, 50, {255, 0, 0, 255});
    RgbImage fitted = render_page(make_scene(200, 200, {1, 1, 1, 1}, {image_node(png, box(0, 0, 200, 200), true)}));
    // Drawn 200 × 100 at (0, 50).
    EXPECT_TRUE(rgb_near(fitted, 100, 45, 255, 255, 255));
    EXPECT_TRUE(rgb_near(fitted, 100, 55, 255, 0, 0));
    EXPECT_TRUE(rgb_near(fitted, 2, 100, 255, 0, 0));
    EXPECT_TRUE(rgb_near(fitted, 100, 144, 255, 0, 0));
    EXPECT_TRUE(rgb_near(fitted, 100, 155, 255, 255, 255));
    RgbImage stretched = render_page(make_scene(200, 200, {1, 1, 1, 1}, {image_node(png, box(0, 0, 200, 200))}));
    for (int y : {5, 100, 195}) EXPECT_TRUE(rgb_near(stretched, 100, y, 255, 0, 0));
}

TEST_F(PdfImages, ImageAlphaAndOpacityGroups) {
    auto png = write_png(dir_, "blue.png", 4, 4, {0, 0, 255, 255});
    struct Case {
        double alpha;
        int rg;  // red and green of the result over white
    };
    // Over white, blue stays at 255 whatever the alpha, so red and green carry the result: 255 ×
    // (1 - 0.5) gives 128. A negative alpha counts as 0, and 0.99995 cannot be told from 1 in
    // bytes.
    const Case cases[] = {{1, 0}, {0.99995, 0}, {0.5, 128}, {0, 255}, {-3, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        RgbImage page = render_page(make_scene(20, 20, {1, 1, 1, 1}, {image_node(png, box(0, 0, 20, 20), false, c.alpha)}));
        EXPECT_TRUE(rgb_near(page, 10, 10, c.rg, c.rg, 255));
    }
}

TEST_F(PdfImages, PixelsAreEmbeddedWithStraightAlpha) {
    // Premultiplied (64, 32, 0, 128) is (127, 63, 0) by the truncating rule; cairo rounds, so a
    // channel may be one above.
    auto png = write_png(dir_, "half.png", 2, 1, {64, 32, 0, 128});
    auto pdf = write_pdf(dir_, {make_scene(10, 10, {1, 1, 1, 1}, {image_node(png, box(0, 0, 10, 10))})});
    // The stored image is extracted instead of rasterising the page, because blending over the
    // background would mix colour and alpha into one value and hide which form was embedded.
    run_command("pdfimages -f 1 -l 1 '" + pdf.string() + "' '" + (dir_.path() / "x").string() + "'");
    RgbImage colour = read_pnm(dir_.path() / "x-000.ppm");
    RgbImage mask = read_pnm(dir_.path() / "x-001.ppm");  // the soft mask, written as grey RGB
    ASSERT_EQ(colour.width, 2);
    ASSERT_EQ(mask.width, 2);
    RgbImage::Rgb p = colour.at(0, 0);
    EXPECT_TRUE(p.r == 127 || p.r == 128) << p.r;
    EXPECT_TRUE(p.g == 63 || p.g == 64) << p.g;
    EXPECT_EQ(p.b, 0);
    EXPECT_EQ(mask.at(0, 0).r, 128);
}

TEST_F(PdfImages, NothingDrawnOrEmbeddedForUnusableBoxesAndFiles) {
    auto png = write_png(dir_, "red.png", 4, 4, {255, 0, 0, 255});
    // The unusable cases are a zero width, a negative height, a missing file and a file that is
    // not an image. The blue rectangle comes after them, so its presence shows that the rest of
    // the scene is still drawn.
    scene::Scene s = make_scene(40, 20, {1, 1, 1, 1},
                                {image_node(png, box(0, 0, 0, 20)), image_node(png, box(0, 0, 20, -1)),
                                 image_node(dir_.path() / "missing.png", box(0, 0, 20, 20)),
                                 image_node(kFixtures + "make_fixtures.py", box(0, 0, 20, 20)),
                                 rect_node(20, 0, 20, 20, kBlue)});
    auto pdf = write_pdf(dir_, {s});
    EXPECT_TRUE(list_images(pdf).empty());
    RgbImage page = rasterize(pdf);
    EXPECT_TRUE(rgb_near(page, 10, 10, 255, 255, 255));
    EXPECT_TRUE(rgb_near(page, 30, 10, 0, 0, 255));
}

// strip.ora and strip.svg: red, green and blue 20 × 20 layers named left, mid and right, drawn
// into a 120 × 40 box (scale 2).
struct LayerCase {
    const char* name;
    std::vector<scene::ImageLayer> layers;
    std::vector<std::string> hidden;
    std::array<bool, 3> drawn;  // left, mid, right
};

// Only the hidden list removes a layer by name. An entry in the layer list adjusts the layer it
// names, so listing just "right" leaves the other two visible, and a hidden name that matches
// nothing has no effect.
std::vector<LayerCase> layer_cases() {
    return {
        {"all layers", {}, {}, {true, true, true}},
        {"mid hidden", {}, {"mid"}, {true, false, true}},
        {"left at alpha 0", {image_layer("left", 0)}, {}, {false, true, true}},
        {"layer list does not choose", {image_layer("right", 1)}, {}, {true, true, true}},
        {"unknown hidden name", {}, {"nothing"}, {true, true, true}},
    };
}

void expect_layers(const RgbImage& page, const LayerCase& c) {
    const int colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const int* want = colours[c.drawn[i] ? i : 3];
        // At scale 2 each layer is 40 wide, so the samples at x = 20, 60 and 100 are the layer
        // centres. A layer that is not drawn must show the white at index 3.
        EXPECT_TRUE(rgb_near(page, 20 + 40 * i, 20, want[0], want[1], want[2]));
    }
}

// The layer choice is the same for OpenRaster files and SVG files with layer groups.
TEST_F(PdfImages, OpenRasterAndSvgLayers) {
    for (const char* file : {"strip.ora", "strip.svg"}) {
        for (const LayerCase& c : layer_cases()) {
            SCOPED_TRACE(std::string(file) + ": " + c.name);
            scene::Node n = image_node(kFixtures + file, box(0, 0, 120, 40));
            as_image(n).layers = c.layers;
            for (const auto& h : c.hidden) as_image(n).hidden_layers.push_back(scene::make_text(h));
            expect_layers(render_page(make_scene(140, 40, {1, 1, 1, 1}, {n})), c);
        }
    }
}

TEST_F(PdfImages, LayerOffsetIsInNodeUnitsAndEachLayerEmbeddedOnce) {
    for (const char* file : {"strip.ora", "strip.svg"}) {
        SCOPED_TRACE(file);
        scene::Node n = image_node(kFixtures + file, box(0, 0, 120, 40));
        // Blue normally covers 80 to 120, and an offset of 10 node units moves it to 90 to 130.
        // Were the offset counted in image pixels, the scale of 2 would make it 20 and blue would
        // still be found at x = 135.
        scene::ImageLayer right = image_layer("right", 1, 10, 0);
        right.node_box.scale_x = 3;  // ignored, as are rotation and size
        right.node_box.rotation = 45;
        as_image(n).layers = {right};
        scene::Node again = n;
        auto pdf = write_pdf(dir_, {make_scene(140, 40, {1, 1, 1, 1}, {n, again})});
        RgbImage page = rasterize(pdf);
        EXPECT_TRUE(rgb_near(page, 75, 20, 0, 255, 0));
        EXPECT_TRUE(rgb_near(page, 85, 20, 255, 255, 255));  // the blue layer now starts at 90
        EXPECT_TRUE(rgb_near(page, 125, 20, 0, 0, 255));     // and ends at 130
        EXPECT_TRUE(rgb_near(page, 135, 20, 255, 255, 255));
        // Two nodes with three layers make six placements but only three objects. The count is
        // limited to the OpenRaster file because SVG is drawn as vectors and embeds no images.
        if (std::string(file) == "strip.ora") {
            std::set<int> objects;
            for (const ImageRow& r : list_images(pdf))
                if (r.type == "image") objects.insert(r.object);
            EXPECT_EQ(objects.size(), 3u);
        }
    }
}

TEST_F(PdfImages, SvgIsStretchedIntoTheBoxAsVectors) {
    // The scales are 30 / 60 = 0.5 across and 60 / 20 = 3 down, so the bands are 10 wide, starting
    // at x = 10, 20 and 30. Had the shape been kept, the strip would be only 10 high and the
    // samples at y = 5 and 55 would miss it.
    scene::Node n = image_node(kFixtures + "strip.svg", box(10, 0, 30, 60));  // 60 × 20 into 30 × 60
    auto pdf = write_pdf(dir_, {make_scene(50, 60, {1, 1, 1, 1}, {n})});
    EXPECT_TRUE(list_images(pdf).empty());
    RgbImage page = rasterize(pdf);
    EXPECT_TRUE(rgb_near(page, 14, 5, 255, 0, 0));
    EXPECT_TRUE(rgb_near(page, 14, 55, 255, 0, 0));
    EXPECT_TRUE(rgb_near(page, 25, 30, 0, 255, 0));
    EXPECT_TRUE(rgb_near(page, 36, 30, 0, 0, 255));
    EXPECT_TRUE(rgb_near(page, 5, 30, 255, 255, 255));
    EXPECT_TRUE(rgb_near(page, 45, 30, 255, 255, 255));
}

// librsvg draws on a context of our own on a recording group: its text arrives as outlines, so
// the document embeds no fonts, as for text nodes.
TEST_F(PdfImages, SvgTextIsDrawnAsOutlines) {
    auto svg = dir_.write("label.svg", std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40">
  <text x="4" y="30" font-family="sans-serif" font-size="28" fill="#000">Label</text></svg>)"));
    auto pdf = write_pdf(dir_, {make_scene(120, 40, {1, 1, 1, 1}, {image_node(svg, box(0, 0, 120, 40))})});
    std::string fonts = run_command("pdffonts '" + pdf.string() + "'");
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 2) << fonts;  // the header lines only
    EXPECT_TRUE(list_images(pdf).empty());
    RgbImage page = rasterize(pdf);
    // A document without fonts or images would also result if the label were not drawn at all, so
    // the darkest pixel has to prove that there is ink on the page.
    int darkest = 255;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) darkest = std::min(darkest, page.at(x, y).r);
    EXPECT_LT(darkest, 60);
}

TEST_F(PdfImages, SvgThatDoesNotParseWarnsOnceAndThePageGoesOn) {
    test_support::LogCapture log("warn");
    auto file = dir_.path() / "direct.pdf";
    cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), 40, 20);
    cairo_t* cr = cairo_create(pdf);
    {
        // The inner scope destroys the renderer and the page surface while the cairo context they
        // draw through is still alive.
        PageSurface surface(cr);
        PdfRenderer renderer;
        ImagePlacement placement{1, 1, 0, 0, 20, 20};
        // This text breaks off inside a tag and cannot be parsed. The next call gets a complete,
        // empty SVG, which must add no warning, so exactly one is expected below.
        renderer.draw_svg_bytes(surface, "<svg xmlns='http://www.w3.org/2000/svg'><rect", placement, {}, 1);
        renderer.draw_svg_bytes(surface, "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>", placement,
                                {}, 1);
        scene::Style st;
        st.fill_color = kRed;
        renderer_raster::render::RasterPath rect{{PathVerb::move_to(20, 0), PathVerb::line_to(40, 0),
                                                  PathVerb::line_to(40, 20), PathVerb::line_to(20, 20), PathVerb::close()},
                                                 {20, 0, 40, 20}};
        fill_and_stroke(surface, rect, st, {20, 0, 20, 20}, 1);
    }
    // The rejected SVG must not leave the context in an error state, since cairo ignores drawing
    // on a context once it has failed.
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    // Releasing the last reference finishes the PDF and completes the file, so this has to come
    // before the page is rasterised.
    cairo_surface_destroy(pdf);
    std::vector<std::string> warnings = log.matching("SVG re-parse for PDF failed: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("WARN"), std::string::npos);
    EXPECT_NE(warnings[0].find("renderer_pdf"), std::string::npos);
    EXPECT_TRUE(rgb_near(rasterize(file), 30, 10, 255, 0, 0));
}

TEST_F(PdfImages, DocumentsRenderOnSeveralThreadsAtOnce) {
    auto png = write_png(dir_, "red.png", 8, 8, {255, 0, 0, 255});
    scene::Scene s = make_scene(60, 20, {1, 1, 1, 1},
                                {image_node(png, box(0, 0, 20, 20)), image_node(kFixtures + "strip.svg", box(20, 0, 40, 20))});
    std::vector<scene::Scene> pages(5, s);
    // The vector has its full size before any thread starts, so the references the threads keep
    // stay valid, and each thread writes only to its own element. The pages are shared but only
    // read.
    std::vector<std::vector<uint8_t>> out(4);
    std::vector<std::thread> threads;
    for (auto& o : out) {
        threads.emplace_back([&pages, &o] {
            auto pdf = render_to_pdf(pages);
            if (pdf) o = std::move(*pdf);
        });
    }
    // The results may be read only after the join. A render that failed leaves its element empty,
    // and the page count below then reports it.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        auto file = dir_.write("thread" + std::to_string(i) + ".pdf", out[i]);
        EXPECT_EQ(page_sizes(file).size(), 5u);
        RgbImage last = rasterize(file, 5);
        EXPECT_TRUE(rgb_near(last, 10, 10, 255, 0, 0));
        // The strip is 40 wide from x = 20, so its blue third runs from about 46.7 to 60 and x =
        // 54 lies well inside.
        EXPECT_TRUE(rgb_near(last, 54, 10, 0, 0, 255));
    }
}

}  // namespace
}  // namespace renderer_pdf
