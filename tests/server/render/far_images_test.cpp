// Images whose box reaches far beyond the canvas, through render-png and render-pdf of the real
// executable: the part that shows is drawn as the same image drawn at an ordinary scale shows it,
// whether the box itself is huge or a camera magnifies an ordinary one, opaque or translucent.

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/png_support.h"
#include "server/subprocess_support.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 200, kHeight = 120;

// 3 × 3 pixels: red, with a blue middle.
const uint8_t kNinePng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x08, 0x06, 0x00, 0x00, 0x00, 0x56, 0x28, 0xb5, 0xbf, 0x00, 0x00, 0x00,
    0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x86, 0x19, 0xc0, 0x04, 0x90,
    0x0d, 0xe7, 0xc0, 0x30, 0x00, 0x5b, 0xd9, 0x11, 0xef, 0xff, 0xb7, 0x18, 0xed, 0x00, 0x00, 0x00, 0x00, 0x49,
    0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82
};

// 100 × 100 units: blue on the left half, red on the right; the second one draws its red half
// through a group, which librsvg draws through a layer of its own.
constexpr const char* kHalves =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)"
    R"(<rect width="50" height="100" fill="#0000ff"/><rect x="50" width="50" height="100" fill="#ff0000"/></svg>)";
constexpr const char* kHalvesGrouped =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><rect width="50" height="100" fill="#0000ff"/>)"
    R"(<g opacity="0.5"><rect x="50" width="50" height="100" fill="#ff0000"/></g></svg>)";

// A 100 × 100 OpenRaster stack whose layer "top" is 20 × 20 blue at (30, 40).
const char* const kStack = VL_SOURCE_DIR "/tests/renderer_raster/render/fixtures/stack.ora";

struct Box {
    double x, y, w, h;
};

using Rgb = std::vector<uint8_t>;
struct Frame {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

class FarImages : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir_.path() / "nine.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(kNinePng), sizeof kNinePng);
        std::ofstream(dir_.path() / "halves.svg") << kHalves;
        std::ofstream(dir_.path() / "grouped.svg") << kHalvesGrouped;
    }

    std::string file(const std::string& name) const {
        return name == "stack.ora" ? std::string(kStack) : (dir_.path() / name).native();
    }

    // A white 200 × 120 scene with one image node of box `b`, inside a group whose camera
    // magnifies `zoom` times about the group's centre.
    fs::path document(const std::string& image, Box b, double alpha, double zoom = 1) {
        fs::path p = dir_.path() / fmt::format("doc{}.json", count_++);
        std::ofstream(p) << fmt::format(
            R"({{"version": 1, "scenes": [{{"name": "s", "width": {}, "height": {}, "background": "#ffffff",
                "frames": 1, "children": [0], "nodes": [
                {{"kind": "group", "layout": ["center"], "w": {}, "h": {}, "camera_zoom": {}, "camera_x": {},
                  "camera_y": {}, "children": [1]}},
                {{"kind": "image", "file": "{}", "x": {}, "y": {}, "w": {}, "h": {}, "alpha": {},
                  "keep_aspect": false}}]}}]}})",
            kWidth, kHeight, kWidth, kHeight, zoom, kWidth / 2, kHeight / 2, file(image), b.x, b.y, b.w, b.h, alpha);
        return p;
    }

    RunResult velloran(const std::vector<std::string>& args) {
        RunOptions options;
        options.env["NO_COLOR"] = "1";
        options.kill_after = std::chrono::seconds(60);
        return run_velloran(args, options);
    }

    // The frame render-png draws, as RGB.
    Frame png_of(const fs::path& doc) {
        fs::path out = dir_.path() / (doc.stem().native() + "-png");
        RunResult r = velloran({"render-png", doc.native(), out.native()});
        EXPECT_EQ(r.status, 0) << r.err;
        std::optional<Png> png = read_png(out / "frame0.png");
        Frame f;
        if (!png) {
            ADD_FAILURE() << "no frame for " << doc;
            return f;
        }
        f.width = int(png->width), f.height = int(png->height);
        for (uint32_t y = 0; y < png->height; ++y) {
            for (uint32_t x = 0; x < png->width; ++x) {
                auto p = png->at(x, y);
                f.pixels.push_back({p[0], p[1], p[2]});
            }
        }
        return f;
    }

    // The page render-pdf writes, rasterised at one pixel a point.
    Frame pdf_of(const fs::path& doc) {
        fs::path pdf = dir_.path() / (doc.stem().native() + ".pdf"), ppm = pdf;
        ppm.replace_extension();
        RunResult r = velloran({"render-pdf", doc.native(), pdf.native()});
        EXPECT_EQ(r.status, 0) << r.err;
        RunResult raster =
            run_program({"/usr/bin/env", "pdftoppm", "-r", "72", "-singlefile", pdf.native(), ppm.native()});
        EXPECT_EQ(raster.status, 0) << raster.err;
        std::ifstream in(ppm.native() + ".ppm", std::ios::binary);
        std::string magic;
        Frame f;
        int max = 0;
        in >> magic >> f.width >> f.height >> max;
        in.get();
        for (int i = 0; in && i < f.width * f.height; ++i) {
            Rgb p(3);
            in.read(reinterpret_cast<char*>(p.data()), 3);
            f.pixels.push_back(p);
        }
        EXPECT_EQ(magic, "P6");
        EXPECT_EQ(f.pixels.size(), size_t(f.width) * size_t(f.height)) << doc;
        return f;
    }

    Frame frame_of(const fs::path& doc, bool pdf) { return pdf ? pdf_of(doc) : png_of(doc); }

    TempDir dir_;
    int count_ = 0;
};

::testing::AssertionResult near(const Rgb& got, const Rgb& want, int tolerance) {
    for (size_t i = 0; i < 3; ++i) {
        if (std::abs(int(got[i]) - int(want[i])) > tolerance) {
            return ::testing::AssertionFailure()
                   << fmt::format("({}, {}, {}) where ({}, {}, {}) ±{}", got[0], got[1], got[2], want[0], want[1],
                                  want[2], tolerance);
        }
    }
    return ::testing::AssertionSuccess();
}

// A box of 1e7 pixels a side whose middle lies on the canvas, beyond the coordinates the
// rasteriser takes as they are: the pixels that show equal those of the image drawn at an
// ordinary scale where it shows the same. A PDF page draws the part of a raster image that shows
// as the raster renderer does (a viewer's own scaling of a small image differs). The SVG halves
// meet at x 100, whose column a viewer antialiases its own way for vectors and images: it is
// compared in the frames only.
TEST_F(FarImages, AHugeBoxShowsItsPartAsAnOrdinaryOne) {
    struct Case {
        const char* name;
        const char* image;
        Box far, ordinary;
        int x0, y0, x1, y1;  // the pixels compared
        bool raster;         // compared with the ordinary one drawn by render-png
        int tolerance;
    };
    const Box middle{-4999900, -4999940, 1e7, 1e7};  // the image's middle at the canvas's
    const Case cases[] = {
        // The ordinary one has its middle pixel over the canvas; its colour is pure in the middle.
        {"PNG", "nine.png", middle, {-200, -120, 600, 360}, 100, 60, 101, 61, true, 1},
        {"SVG", "halves.svg", middle, {0, -40, 200, 200}, 0, 0, kWidth, kHeight, false, 1},
        {"SVG with a layer", "grouped.svg", middle, {0, -40, 200, 200}, 0, 0, kWidth, kHeight, false, 2},
        // The stack's point (40, 50), inside its blue layer, at the canvas's middle.
        {"OpenRaster", "stack.ora", {-3999900, -4999940, 1e7, 1e7}, {-300, -440, 1000, 1000}, 10, 10, 190, 110,
         true, 1},
    };
    for (bool pdf : {false, true}) {
        for (const Case& c : cases) {
            for (double alpha : {1.0, 0.6}) {
                SCOPED_TRACE(fmt::format("{}, alpha {}, {}", c.name, alpha, pdf ? "PDF" : "PNG"));
                Frame far = frame_of(document(c.image, c.far, alpha), pdf);
                Frame ordinary = frame_of(document(c.image, c.ordinary, alpha), pdf && !c.raster);
                ASSERT_EQ(far.pixels.size(), size_t(kWidth * kHeight));
                ASSERT_EQ(ordinary.pixels.size(), size_t(kWidth * kHeight));
                for (int y = c.y0; y < c.y1; ++y) {
                    for (int x = c.x0; x < c.x1; ++x) {
                        if (pdf && !c.raster && x == 100) continue;
                        ASSERT_TRUE(near(far.at(x, y), ordinary.at(x, y), c.tolerance)) << x << "," << y;
                    }
                }
            }
        }
    }
}

// A camera magnifying a box far beyond the canvas. A translucent image's intermediate (one pixel
// a node unit) would be larger than a pixel map may be, and is made of the part that shows. The
// canvas shows the image's blue, at 0.6 over white when translucent.
TEST_F(FarImages, ImagesUnderADeepZoomAreDrawn) {
    struct Case {
        const char* image;
        Box box;
    };
    // The camera looks at the node point (100, 60): the blue middle or half, or the blue layer.
    const Case cases[] = {
        {"nine.png", {-149900, -149940, 300000, 300000}},
        {"halves.svg", {-9900, -19940, 40000, 40000}},
        {"grouped.svg", {-9900, -19940, 40000, 40000}},
        {"stack.ora", {-15900, -19940, 40000, 40000}},
    };
    for (bool pdf : {false, true}) {
        for (const Case& c : cases) {
            for (double zoom : {1.0, 300.0}) {
                for (double alpha : {1.0, 0.6}) {
                    SCOPED_TRACE(fmt::format("{}, zoom {}, alpha {}, {}", c.image, zoom, alpha, pdf ? "PDF" : "PNG"));
                    const Rgb blue = alpha == 1.0 ? Rgb{0, 0, 255} : Rgb{102, 102, 255};
                    Frame f = frame_of(document(c.image, c.box, alpha, zoom), pdf);
                    ASSERT_EQ(f.pixels.size(), size_t(kWidth * kHeight));
                    for (auto [x, y] : {std::pair{2, 2}, {100, 60}, {197, 117}}) {
                        EXPECT_TRUE(near(f.at(x, y), blue, 2)) << x << "," << y;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace server::testing
