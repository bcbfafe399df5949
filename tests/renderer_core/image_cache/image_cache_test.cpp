/*
 * Loads fixture and temporary files through the image cache and checks decoded content, sizes,
 * layer views, failures and the sharing of results. The cache and the font source are
 * process-wide, so the fixture sets the source and empties the cache before each of its tests, and
 * empties it again afterwards. Handles are compared as pointers: equal handles mean one shared
 * image, different ones mean separate entries. Small helpers turn pixels, labels and SVG group
 * styles into plain values that can be compared whole. The last test covers an SVG load with no
 * font source set.
 */
#include "renderer_core/image_cache/image_cache.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <spng.h>

#include "base/temp_dir.h"
#include "renderer_core/image_cache/fixture_files.h"
#include "renderer_core/image_cache/svg_render_support.h"
#include "renderer_core/resources/font_db.h"
#include "renderer_core/support/log_capture.h"

namespace renderer_core::image_cache {
namespace {
namespace fs = std::filesystem;

using testing::kFixtures;
using testing::read_bytes;

std::shared_ptr<const resources::FontDb> system_fonts() {
    // Built on the first call and kept for the whole process, so the tests share one database;
    // initialisation of a local static is also safe when several threads arrive first together.
    static const std::shared_ptr<const resources::FontDb> db = resources::FontDbState::build({});
    return db;
}

// Cached pixels (one 0xAARRGGBB word each, in the machine's byte order) as R, G, B, A bytes.
std::vector<std::uint8_t> rgba_of(const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> out;
    // A trailing piece shorter than four bytes is skipped, not read past the end.
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
        std::uint32_t w;
        // memcpy reads the word without assuming that the byte buffer is aligned for it.
        std::memcpy(&w, pixels.data() + i, 4);
        // The shifts work on the value, so byte order doesn't matter: 0x80643219 becomes 100, 50,
        // 25, 128.
        out.insert(out.end(), {std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w), std::uint8_t(w >> 24)});
    }
    return out;
}

std::vector<std::string> labels_of(const CachedImage& image) {
    std::vector<std::string> out;
    // A null list and an empty one both come out as an empty vector; tests that must tell them
    // apart look at layer_labels directly.
    if (image.layer_labels)
        for (const auto& l : *image.layer_labels) out.push_back(*l);
    return out;
}

class ImageCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_font_db_source(system_fonts);
        // Entries left by an earlier test in the same process would otherwise be returned without
        // the file being read.
        clear_image_cache();
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("velloran-image-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        clear_image_cache();
        fs::remove_all(dir_);
    }
    std::string copy_fixture(const std::string& name, const std::string& as) {
        // Overwriting lets a test change the file behind a path that is already cached.
        fs::copy_file(kFixtures + name, dir_ / as, fs::copy_options::overwrite_existing);
        return (dir_ / as).string();
    }

    fs::path dir_;
};

struct KindCase {
    const char* file;
    int kind;  // variant index of ImageContent, -1 = no image
    ImageSize size;
};

TEST_F(ImageCacheTest, KindFollowsExtensionAndRasterDecodesByContent) {
    const KindCase cases[] = {
        {"premultiply.png", 1, {3, 1}},
        {"png_content.jpg", 1, {3, 1}},  // PNG bytes behind a JPEG name
        {"picture.PNG", 1, {3, 1}},
        {"palette_trns.png", 1, {2, 2}},
        {"picture.gif", -1, {}},
        {"no_extension", -1, {}},
        {"missing.png", -1, {}},
        {"huge_header.png", -1, {}},  // 100000 × 100000 refused before decoding
        {"layers.svg", 0, {40, 10}},
        {"layers.svgz", 0, {40, 10}},
        {"viewbox_only.svg", 0, {60, 80}},  // width 50% of the view box, height 100%
        {"latin1.svg", -1, {}},             // not UTF-8
        {"stack.ora", 2, {64, 48.5f}},
        {"no_height.ora", -1, {}},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.file);
        SharedImage image = load_image(kFixtures + c.file);
        // Measuring must agree with loading in both directions: no size where there is no image,
        // and the same size where there is one.
        std::optional<ImageSize> measured = measure_image(kFixtures + c.file);
        if (c.kind < 0) {
            EXPECT_EQ(image, nullptr);
            EXPECT_FALSE(measured);
            // The checks below dereference the image, so the expected failures have to leave the
            // loop body here.
            continue;
        }
        ASSERT_NE(image, nullptr);
        // The index tells the alternatives apart: 0 for SVG, 1 for a raster image, 2 for
        // OpenRaster.
        EXPECT_EQ(int(image->content.index()), c.kind);
        EXPECT_EQ(image->size, c.size);
        EXPECT_EQ(measured, c.size);
    }
}

TEST_F(ImageCacheTest, RasterPixelsArePremultipliedWithPaletteTransparency) {
    SharedImage premul = load_image(kFixtures + "premultiply.png");
    ASSERT_NE(premul, nullptr);
    const Raster& r = std::get<Raster>(premul->content);
    // The middle pixel has alpha 0, so its colour channels are zero as well; the last is opaque
    // and keeps its values.
    EXPECT_EQ(rgba_of(r.pixels), (std::vector<std::uint8_t>{100, 50, 25, 128, 0, 0, 0, 0, 1, 2, 3, 255}));
    // Raster images have no label list at all, which differs from an SVG whose list is empty.
    EXPECT_EQ(premul->layer_labels, nullptr);

    SharedImage palette = load_image(kFixtures + "palette_trns.png");
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(rgba_of(std::get<Raster>(palette->content).pixels),
              (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 128, 0, 128, 0, 0, 0, 0, 200, 100, 50, 255}));

    // A gAMA chunk does not change the stored values.
    SharedImage gamma = load_image(kFixtures + "gamma.png");
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(rgba_of(std::get<Raster>(gamma->content).pixels), (std::vector<std::uint8_t>{100, 150, 200, 255}));
}

TEST_F(ImageCacheTest, SamePathSharesOneImageUntilCleared) {
    // Capture starts after SetUp has cleared the cache, so that clear can't add to the lines
    // counted below.
    test_support::LogCapture log("debug");

    clear_image_cache();
    EXPECT_TRUE(log.lines().empty()) << "clearing an empty cache logs nothing";

    std::string path = copy_fixture("premultiply.png", "a.png");
    SharedImage first = load_image(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(load_image(path), first);
    // The key is the path as given: another spelling is another entry.
    SharedImage other = load_image((dir_ / "." / "a.png").string());
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    ASSERT_NE(load_image(kFixtures + "layers.svg"), nullptr);

    // A changed file is seen only after a clear.
    copy_fixture("palette_trns.png", "a.png");
    // The file now holds a 2 × 2 picture, yet the old handle comes back: a hit doesn't compare the
    // file with what was loaded.
    EXPECT_EQ(load_image(path), first);
    clear_image_cache();
    std::vector<std::string> lines = log.lines();
    // One line in total, so neither the loads nor the hits logged anything at debug level.
    ASSERT_EQ(lines.size(), 1u);
    // The three entries are a.png, the same file spelled with "/./", and layers.svg; the repeated
    // loads of the first path added none.
    EXPECT_NE(lines[0].find("renderer_core::image_cache: image cache cleared removed=3"), std::string::npos) << lines[0];
    SharedImage reread = load_image(path);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->size, (ImageSize{2, 2}));
    EXPECT_EQ(first->size, (ImageSize{3, 1})) << "a handle outlives the clear";
}

TEST_F(ImageCacheTest, FailureIsNotRemembered) {
    std::string path = (dir_ / "late.png").string();
    // A miss that fails must leave no entry behind, or the load after the copy would still give
    // null.
    EXPECT_EQ(load_image(path), nullptr);
    copy_fixture("premultiply.png", "late.png");
    EXPECT_NE(load_image(path), nullptr);
}

TEST_F(ImageCacheTest, OnlyRegularFilesAreRead) {
    fs::path fifo = dir_ / "pipe.png";
    // Opening a pipe for reading normally blocks until something opens it for writing, so a loader
    // that didn't look at the file type first would hang here. The .png name ensures that the
    // extension isn't what refuses it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(load_image(fifo.string()), nullptr) << "and no wait for a writer";
    fs::create_directory(dir_ / "dir.png");
    EXPECT_EQ(load_image((dir_ / "dir.png").string()), nullptr);
}

TEST_F(ImageCacheTest, PathWithNulLoadsNothing) {
    std::string path = copy_fixture("layers.svg", "a.svg");
    // The length is given because a string built from the bare literal would end at its leading
    // NUL. A C call handed this path would stop at the NUL and open the real a.svg, so null proves
    // the whole string is considered.
    std::string with_nul = path + std::string("\0.png", 5);
    EXPECT_EQ(load_image(with_nul), nullptr);
    EXPECT_EQ(load_svg_layer(with_nul, "A"), nullptr);
    // The same path without the suffix loads, so the NUL is what made the two calls above fail.
    EXPECT_NE(load_image(path), nullptr);
}

TEST_F(ImageCacheTest, SvgLayerLabels) {
    SharedImage svg = load_image(kFixtures + "layers.svg");
    ASSERT_NE(svg, nullptr);
    // The file has a fourth top-level group without a label, which adds nothing to the list.
    EXPECT_EQ(labels_of(*svg), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(std::get<Svg>(svg->content).source, read_bytes(kFixtures + "layers.svg"));

    // The XML reader cannot read compressed bytes: no labels, but a list.
    SharedImage svgz = load_image(kFixtures + "layers.svgz");
    ASSERT_NE(svgz, nullptr);
    ASSERT_NE(svgz->layer_labels, nullptr);
    EXPECT_TRUE(svgz->layer_labels->empty());
}

// The style attribute of each top-level group of a view's source, by label ("" = unlabelled).
std::map<std::string, std::optional<std::string>> group_styles(const std::string& source) {
    pugi::xml_document doc;
    // A failed parse is reported but doesn't stop the helper, which then returns an empty map.
    EXPECT_TRUE(doc.load_string(source.c_str()));
    std::map<std::string, std::optional<std::string>> out;
    // Direct children of the root only; nested groups are not looked at.
    for (pugi::xml_node g : doc.document_element().children("g")) {
        // pugixml doesn't resolve namespaces, so the prefix is part of the attribute's name. A
        // missing attribute reads as an empty string, which leads on to the plain label.
        std::string label = g.attribute("inkscape:label").value();
        if (label.empty()) label = g.attribute("label").value();
        pugi::xml_attribute style = g.attribute("style");
        // No style attribute (nullopt) is kept apart from an empty one. Groups with equal labels
        // would overwrite each other here.
        out[label] = style ? std::optional<std::string>(style.value()) : std::nullopt;
    }
    return out;
}

TEST_F(ImageCacheTest, LayerViewHidesTheOtherLabelledGroups) {
    using Styles = std::map<std::string, std::optional<std::string>>;
    SharedImage view_b = load_svg_layer(kFixtures + "layers.svg", "B");
    ASSERT_NE(view_b, nullptr);
    // A view carries no labels of its own, unlike the full image of the same file.
    EXPECT_EQ(view_b->layer_labels, nullptr);
    EXPECT_EQ(view_b->size, (ImageSize{40, 10}));
    // Hiding appends to A's existing style and keeps its opacity, while C had no style and gains
    // one. B and the unlabelled group are left as they were.
    EXPECT_EQ(group_styles(std::get<Svg>(view_b->content).source),
              (Styles{{"A", "opacity:0.5;display:none"}, {"B", std::nullopt}, {"", std::nullopt}, {"C", "display:none"}}));
    // Views are cached too: the same path and layer give the same handle.
    EXPECT_EQ(load_svg_layer(kFixtures + "layers.svg", "B"), view_b);

    // A label that no group has is not an error; it hides all the labelled groups and leaves the
    // unlabelled one.
    SharedImage view_none = load_svg_layer(kFixtures + "layers.svg", "Z");
    ASSERT_NE(view_none, nullptr);
    EXPECT_EQ(group_styles(std::get<Svg>(view_none->content).source),
              (Styles{{"A", "opacity:0.5;display:none"}, {"B", "display:none"}, {"", std::nullopt}, {"C", "display:none"}}));

    // Drawn: only B (green) and the unlabelled group (blue) show.
    testing::Drawn drawn = testing::draw_svg(*std::get<Svg>(view_b->content).tree, 40, 10);
    // The samples sit in the middle of four strips ten pixels wide, in the order A, B, unlabelled,
    // C. Zero is a fully transparent pixel, so nothing was drawn there.
    EXPECT_EQ(drawn.at(5, 5), 0u);
    EXPECT_EQ(drawn.at(15, 5), 0xFF00FF00u);
    EXPECT_EQ(drawn.at(25, 5), 0xFF0000FFu);
    EXPECT_EQ(drawn.at(35, 5), 0u);
}

TEST_F(ImageCacheTest, LayerViewOfUnreadableXmlShowsEverything) {
    SharedImage view = load_svg_layer(kFixtures + "layers.svgz", "B");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::get<Svg>(view->content).source, read_bytes(kFixtures + "layers.svgz"));
    testing::Drawn drawn = testing::draw_svg(*std::get<Svg>(view->content).tree, 40, 10);
    // This is C's strip, transparent in the view of B above but opaque black here, because no
    // group could be hidden.
    EXPECT_EQ(drawn.at(35, 5), 0xFF000000u);

    // This file loads well as an image, but a layer view exists for SVG alone.
    EXPECT_EQ(load_svg_layer(kFixtures + "premultiply.png", "B"), nullptr);
    EXPECT_EQ(load_svg_layer(kFixtures + "missing.svg", "B"), nullptr);
}

TEST_F(ImageCacheTest, OpenRasterLayersBottomFirst) {
    SharedImage image = load_image(kFixtures + "stack.ora");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(labels_of(*image), (std::vector<std::string>{"bottom", "middle", "top"}));
    const Ora& ora = std::get<Ora>(image->content);
    // The label list above still names all three layers, so positions in the two lists don't match
    // once a layer's picture is missing.
    ASSERT_EQ(ora.layers.size(), 2u) << "the missing middle layer is left out";
    const OraLayer& bottom = ora.layers[0];
    EXPECT_EQ(bottom.name, "bottom");
    EXPECT_EQ(bottom.x, 0) << "3.5 is not an integer";
    EXPECT_EQ(bottom.y, 7);
    EXPECT_EQ(bottom.width, 24u);
    EXPECT_EQ(bottom.height, 20u);
    const std::vector<std::uint8_t> bottom_rgba = rgba_of(bottom.pixels);
    // Blue at half alpha, already premultiplied: the blue byte equals the alpha, 128.
    EXPECT_EQ(std::vector<std::uint8_t>(bottom_rgba.begin(), bottom_rgba.begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 128, 128}));
    const OraLayer& top = ora.layers[1];
    EXPECT_EQ(top.name, "top");
    // Layers may start left of or above the canvas, so offsets are signed.
    EXPECT_EQ(top.x, -12);
    EXPECT_EQ(top.y, -3);
    EXPECT_EQ(top.pixels.size(), 2u * 2u * 4u);
}

TEST_F(ImageCacheTest, ConcurrentLoadsAllSucceed) {
    const std::vector<std::string> paths = {kFixtures + "premultiply.png", kFixtures + "layers.svg",
                                            kFixtures + "stack.ora", kFixtures + "layers.svgz"};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop goes on changing it; the rest is captured by reference and
        // outlives the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Adding t staggers the threads: thread 0 begins with the PNG, thread 1 with
                // layers.svg, so different files are loaded at the same moment.
                const std::string& p = paths[std::size_t(i + t) % paths.size()];
                if (!load_image(p)) ++failures;
                if (p.ends_with(".svg") && !load_svg_layer(p, "A")) ++failures;
                // One clear in mid-run, while other threads may be loading; their loads must still
                // succeed.
                if (i == 10 && t == 0) clear_image_cache();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// Render workers that miss one photo together wait for one decode: each holding its own copy
// would multiply the photo's memory by the number of workers.
TEST_F(ImageCacheTest, ThreadsMissingTogetherShareOneDecode) {
    auto dir = base::TempDir::create("velloran-image-cache-test-");
    ASSERT_TRUE(dir.ok());
    const std::string path = (dir->path() / "photo.png").string();
    {
        const std::uint32_t w = 1500, h = 1000;
        // 1500 × 1000 × 3 = 4,500,000 bytes, a picture large enough that its decode leaves the
        // other threads time to arrive.
        std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 2654435761u >> 13);
        spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        spng_ihdr ihdr{w, h, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
        spng_set_ihdr(ctx, &ihdr);
        ASSERT_EQ(spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
        std::size_t len = 0;
        int err = 0;
        void* buf = spng_get_png_buffer(ctx, &len, &err);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before any thread reads it.
        std::ofstream(path, std::ios::binary).write(static_cast<const char*>(buf), std::streamsize(len));
        // libspng hands over ownership of the encoded buffer, so freeing the context would not
        // release it.
        free(buf);
        spng_ctx_free(ctx);
    }
    for (int round = 0; round < 3; ++round) {
        // Without the clear, the later rounds would be plain hits and test nothing about missing
        // together.
        clear_image_cache();
        // The count must equal the number of threads: with fewer arrivals, they would all wait for
        // ever.
        std::latch start(8);
        std::vector<SharedImage> got(8);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < got.size(); ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                // Each thread writes its own slot, so the vector needs no lock.
                got[t] = load_image(path);
            });
        }
        for (auto& th : threads) th.join();
        ASSERT_NE(got[0], nullptr);
        for (const SharedImage& image : got) EXPECT_EQ(image, got[0]) << "round " << round;
    }
}

TEST(ImageCacheDeathTest, SvgLoadWithoutFontDatabaseIsAnInternalFault) {
    // The block runs in a child process, so removing the font source there doesn't affect other
    // tests. The clear matters because a cached layers.svg would be returned without needing
    // fonts.
    EXPECT_DEATH(
        {
            set_font_db_source(nullptr);
            clear_image_cache();
            load_image(kFixtures + "layers.svg");
        },
        "Resources::init\\(\\) must be called before rendering");
}

}  // namespace
}  // namespace renderer_core::image_cache
