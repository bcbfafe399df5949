// Geometry far beyond what the rasteriser's fixed-point coordinates hold, through render-png and
// render-pdf of the real executable: every document renders promptly, the other nodes are drawn
// as without the huge one, and what of it lies on the canvas is drawn.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/png_support.h"
#include "server/subprocess_support.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

// Width and height of every scene here. It is also the size in pixels of the rasterised PDF page,
// which the index arithmetic below relies on.
constexpr int kSide = 48;

// A 48×48 white scene: a green 16×16 square at (8, 8) drawn over `node` (plus `extra` nodes
// that `node` refers to as children from id 2 on).
std::string document(const std::string& node, const std::string& extra) {
    std::string nodes = R"({"kind": "rect", "x": 8, "y": 8, "w": 16, "h": 16, "fill": "#00ff00", "z": 1})";
    std::string children = "[0]";
    if (!node.empty()) {
        nodes += ", " + node + extra;
        // Numbers are positions in the nodes array: the square is 0, `node` is 1 and `extra`
        // starts at 2. An `extra` must begin with a comma because it is appended as it stands. The
        // square has z 1, which puts it on top although both are siblings.
        children = "[1, 0]";
    }
    // Doubled braces are literal ones for fmt; {0} is used twice, for width and height.
    return fmt::format(R"({{"version": 1, "scenes": [{{"name": "s", "width": {0}, "height": {0},
        "background": "#ffffff", "frames": 1, "children": {1}, "nodes": [{2}]}}]}})",
                       kSide, children, nodes);
}

const char* const kText = R"(, {"kind": "tline", "children": [3]}, {"kind": "tspan", "text": "os@"})";

// One huge node and what it may leave on the canvas. With no colour and `shows` false the whole
// picture must equal the one without the node; with a colour, the square and the pixel at (40, 40)
// are checked.
struct Case {
    const char* name;
    std::string node;
    std::string extra;
    // Colour expected at (40, 40), away from the square; empty: as without the node.
    std::vector<uint8_t> at_40 = {};
    bool shows = false;  // drawn in part: only the square is compared
};

// Built once and shared by the PNG and the PDF test. A case's position in the list names its
// files, and the text in `name` appears in failure messages.
const std::vector<Case>& cases() {
    // Cases without a colour lie off the 48×48 canvas, at x or y 60 or at 1e15. The last one has a
    // stroke 1e12 wide, which reaches 5e11 from its square and so falls far short. Cases with a
    // colour cover (40, 40): the 1e8 stroke reaches 5e7 to each side and paints it black, and the
    // camera case magnifies the middle of a blue square, (24, 24), until its edges are far
    // outside.
    static const std::vector<Case> all = {
        {"text 2^53+1 wide, stroked",
         R"({"kind": "text", "keep_aspect": false, "w": 9007199254740993, "y": 60, "fill": "#000000",
             "stroke": "#ff0000", "stroke_width": 1, "font_size": 12, "children": [2]})",
         kText},
        {"text 8e15 tall, stroked",
         R"({"kind": "text", "keep_aspect": false, "w": 20, "h": 8e15, "x": 60, "fill": "#000000",
             "stroke": "#ff0000", "stroke_width": 1, "font_size": 12, "children": [2]})",
         kText},
        {"text 8e15 tall, stroked, across the canvas",
         R"({"kind": "text", "keep_aspect": false, "w": 4, "h": 8e15, "x": 36, "fill": "#000000",
             "stroke": "#ff0000", "stroke_width": 1, "font_size": 12, "children": [2]})",
         kText, {}, true},
        {"image 9e15 wide", R"({"kind": "image", "file": "red.png", "w": 9e15, "y": 60})", ""},
        {"SVG 9e15 wide", R"({"kind": "image", "file": "c.svg", "w": 9e15, "y": 60})", ""},
        {"rect 9e15 wide off the canvas, stroked and dashed",
         R"({"kind": "rect", "x": 1e15, "w": 9e15, "h": 30, "fill": "#0000ff", "stroke": "#000000",
             "stroke_width": 2, "dash_on": 3, "dash_off": 2})",
         ""},
        {"ellipse 9e15 across, centred on the canvas",
         R"({"kind": "ellipse", "x": -4.5e15, "y": -4.5e15, "w": 9e15, "h": 9e15, "fill": "#0000ff",
             "stroke": "#000000", "stroke_width": 4})",
         "",
         {0, 0, 255, 255}},
        {"rounded rect 9e15 across, covering the canvas",
         R"({"kind": "rect", "x": -4.5e15, "y": -4.5e15, "w": 9e15, "h": 9e15, "radius": 1e14,
             "fill": "#0000ff", "stroke": "#000000", "stroke_width": 4})",
         "",
         {0, 0, 255, 255}},
        {"gradient rect 9e15 across, covering the canvas",
         R"({"kind": "rect", "x": -4.5e15, "y": -4.5e15, "w": 9e15, "h": 9e15,
             "fill": ["gradient", [[0, "#0000ff"], [1, "#0000ff"]], 90]})",
         "",
         {0, 0, 255, 255}},
        {"path through far control points",
         R"({"kind": "path", "fill": "#0000ff", "stroke": "#000000", "stroke_width": 1, "children": [2, 3, 4, 5]})",
         R"(, {"kind": "move", "x": 30, "y": 30}, {"kind": "cubic", "c1_x": 1e16, "c1_y": 30, "c2_x": 1e16,
             "c2_y": 1e16, "x": 30, "y": 1e16}, {"kind": "line", "x": 30, "y": 30}, {"kind": "close"})",
         {0, 0, 255, 255}},
        {"clipped group 2e15 across, covering the canvas",
         R"({"kind": "group", "layout": ["center"], "x": -1e15, "y": -1e15, "w": 2e15, "h": 2e15, "clip_w": 0.9,
             "children": [2]})",
         R"(, {"kind": "rect", "x": 0, "y": 0, "w": 2e15, "h": 2e15, "fill": "#0000ff"})",
         {0, 0, 255, 255}},
        {"camera zoom 1e15",
         R"({"kind": "group", "layout": ["center"], "w": 48, "h": 48, "camera_zoom": 1e15, "camera_x": 24,
             "camera_y": 24, "children": [2]})",
         R"(, {"kind": "rect", "x": 20, "y": 20, "w": 8, "h": 8, "fill": "#0000ff", "stroke": "#000000",
             "stroke_width": 1})",
         {0, 0, 255, 255}},
        {"stroke 1e8 wide around a square on the canvas",
         R"({"kind": "rect", "x": 30, "y": 30, "w": 4, "h": 4, "fill": "#0000ff", "stroke": "#000000",
             "stroke_width": 1e8})",
         "",
         {0, 0, 0, 255}},
        {"dashed stroke 1e8 wide around a square on the canvas",
         R"({"kind": "rect", "x": 38, "y": 38, "w": 4, "h": 4, "fill": "#0000ff", "stroke": "#000000",
             "stroke_width": 1e8, "dash_on": 1, "dash_off": 1})",
         "",
         {0, 0, 0, 255}},
        {"stroke 1e12 wide around a far-away square",
         R"({"kind": "rect", "x": 1e15, "y": 1e15, "w": 4, "h": 4, "fill": "#0000ff", "stroke": "#000000",
             "stroke_width": 1e12})",
         ""},
    };
    return all;
}

// Each test gets its own directory, with the two images that the documents name by relative path.
// The helpers write a document there, run the executable on it and return the pixels.
class HugeGeometry : public ::testing::Test {
protected:
    void SetUp() override {
        // A 4×4 red PNG and a small SVG, beside the documents.
        static const uint8_t kRedPng[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
            0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x02, 0x00, 0x00, 0x00, 0x26, 0x93, 0x09, 0x29, 0x00, 0x00, 0x00,
            0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x47, 0x0c, 0xc4, 0x71, 0x00, 0xae,
            0x93, 0x0f, 0xf1, 0x38, 0x5e, 0x8c, 0x11, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60,
            0x82};
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the executable opens it. The same holds for the other files written
        // here.
        std::ofstream(tmp_.path() / "red.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(kRedPng), sizeof kRedPng);
        std::ofstream(tmp_.path() / "c.svg")
            << R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
               R"(<circle cx="20" cy="15" r="10" fill="blue" stroke="black"/></svg>)";
    }

    fs::path write_doc(const std::string& name, const std::string& text) const {
        fs::path p = tmp_.path() / name;
        std::ofstream(p) << text;
        return p;
    }

    RunResult velloran(const std::vector<std::string>& args) {
        testing::RunOptions options;
        // Asks for uncoloured output, so that colour codes cannot split the text searched for in
        // the error output.
        options.env["NO_COLOR"] = "1";
        return testing::run_velloran(args, options);
    }

    // The frame render-png draws of a document.
    testing::Png png_of(const fs::path& doc, const std::string& dir) {
        // `dir` must be new for each document; otherwise a frame0.png from an earlier run could be
        // taken for this one's.
        RunResult r = velloran({"render-png", doc.native(), (tmp_.path() / dir).native()});
        EXPECT_EQ(r.status, 0) << r.err;
        // A run can report a problem and still exit with 0, so the message is looked for as well
        // as the status.
        EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
        auto png = testing::read_png(tmp_.path() / dir / "frame0.png");
        EXPECT_TRUE(png) << doc;
        // Without a readable frame the caller gets an empty Png instead of a crash; its check of
        // the width then ends the test.
        return png.value_or(testing::Png{});
    }

    // The page render-pdf writes, rasterised at one pixel a point (RGB).
    std::vector<uint8_t> page_of(const fs::path& doc, const std::string& name) {
        fs::path pdf = tmp_.path() / (name + ".pdf");
        RunResult r = velloran({"render-pdf", doc.native(), pdf.native()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
        // A PDF point is 1/72 inch, so 72 dpi makes the 48-point page 48 pixels wide. With
        // -singlefile the output is `name`.ppm, with no page number in it.
        RunResult ppm = testing::run_program({"/usr/bin/env", "pdftoppm", "-r", "72", "-singlefile", pdf.native(),
                                              (tmp_.path() / name).native()});
        EXPECT_EQ(ppm.status, 0) << ppm.err;
        std::ifstream in(tmp_.path() / (name + ".ppm"), std::ios::binary);
        std::string magic;
        int w = 0, h = 0, max = 0;
        in >> magic >> w >> h >> max;
        // Exactly one whitespace byte separates the maximum value from the samples, and >> leaves
        // it unread. Without this call every sample would be off by one byte.
        in.get();
        // If the file is missing, w and h are still 0 and the result is empty, which the size
        // checks of the callers catch.
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
        EXPECT_EQ(magic, "P6");
        EXPECT_EQ(w, kSide);
        return rgb;
    }

    TempDir tmp_;
};

TEST_F(HugeGeometry, RasterFramesDrawTheRestAndWhatShows) {
    // The scene with only the square is the reference for every case.
    testing::Png plain = png_of(write_doc("plain.json", document("", "")), "plain");
    ASSERT_EQ(plain.width, uint32_t(kSide));
    for (size_t i = 0; i < cases().size(); ++i) {
        const Case& c = cases()[i];
        std::string name = "case" + std::to_string(i);
        testing::Png got = png_of(write_doc(name + ".json", document(c.node, c.extra)), name);
        ASSERT_EQ(got.width, uint32_t(kSide)) << c.name;
        // The square is drawn over whatever the node left.
        EXPECT_EQ(got.at(16, 16), plain.at(16, 16)) << c.name;
        // Text that crosses the canvas has no expected picture here, so the check of the square at
        // its middle, (16, 16), is all it gets.
        if (c.shows) continue;
        if (c.at_40.empty()) {
            // Compares every pixel, so a stray mark anywhere on the canvas fails the case.
            EXPECT_EQ(got.rgba, plain.rgba) << c.name;
        } else {
            auto p = got.at(40, 40);
            EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.end()), c.at_40) << c.name;
        }
    }
}

TEST_F(HugeGeometry, PdfPagesDrawTheRestAndWhatShows) {
    std::vector<uint8_t> plain = page_of(write_doc("plain.json", document("", "")), "plain");
    // 48 × 48 × 3 = 6912 bytes. The check comes first because at() indexes without looking at the
    // size, and each page is later compared with this one.
    ASSERT_EQ(plain.size(), size_t(kSide) * kSide * 3);
    auto at = [](const std::vector<uint8_t>& rgb, int x, int y) {
        // Rows follow each other without padding, three bytes a pixel: (16, 16) starts at (16 × 48
        // + 16) × 3 = 2352.
        size_t i = (size_t(y) * kSide + x) * 3;
        return std::vector<uint8_t>{rgb[i], rgb[i + 1], rgb[i + 2]};
    };
    for (size_t i = 0; i < cases().size(); ++i) {
        const Case& c = cases()[i];
        std::string name = "case" + std::to_string(i);
        std::vector<uint8_t> got = page_of(write_doc(name + ".json", document(c.node, c.extra)), name);
        ASSERT_EQ(got.size(), plain.size()) << c.name;
        EXPECT_EQ(at(got, 16, 16), at(plain, 16, 16)) << c.name;
        if (c.shows) continue;
        if (c.at_40.empty()) {
            EXPECT_EQ(got, plain) << c.name;
        } else {
            // The page has no alpha, so only the first three of the four expected values are
            // compared.
            EXPECT_EQ(at(got, 40, 40), std::vector<uint8_t>(c.at_40.begin(), c.at_40.begin() + 3)) << c.name;
        }
    }
}

// A dashed path starting 4.5 million pixels off the canvas is cut before cairo sees it: the
// dashes on the canvas keep the phase they have on the whole path, and the corner its join.
TEST_F(HugeGeometry, CutDashedStrokeKeepsItsPhase) {
    // The start is passed as text and goes into the JSON unchanged. The path runs right along y 20
    // to x 40, then turns down to y 40, so the cut piece still has a corner on the canvas.
    auto doc = [](const char* start_x) {
        return fmt::format(R"({{"version": 1, "scenes": [{{"name": "s", "width": {0}, "height": {0},
            "background": "#ffffff", "frames": 1, "children": [0], "nodes": [
            {{"kind": "path", "stroke": "#000000", "stroke_width": 2, "dash_on": 6, "dash_off": 4,
              "dash_offset": 3, "children": [1, 2, 3]}},
            {{"kind": "move", "x": {1}, "y": 20}}, {{"kind": "line", "x": 40, "y": 20}},
            {{"kind": "line", "x": 40, "y": 40}}]}}]}})",
                           kSide, start_x);
    };
    // 4500000 + 3 and 0 + 3 are the same phase of the 10-pixel period.
    fs::path far = write_doc("far.json", doc("-4500000")), near = write_doc("near.json", doc("0"));
    testing::Png cut = png_of(far, "far"), whole = png_of(near, "near");
    ASSERT_EQ(cut.width, uint32_t(kSide));
    // Column 0 and 1 differ: one path starts there, the other comes from far away.
    for (uint32_t y = 0; y < uint32_t(kSide); ++y) {
        // ASSERT ends the test at the first differing pixel, where EXPECT could report thousands.
        for (uint32_t x = 2; x < uint32_t(kSide); ++x) ASSERT_EQ(cut.at(x, y), whole.at(x, y)) << x << "," << y;
    }
    std::vector<uint8_t> cut_page = page_of(far, "far"), whole_page = page_of(near, "near");
    ASSERT_EQ(cut_page.size(), whole_page.size());
    for (size_t y = 0; y < size_t(kSide); ++y) {
        for (size_t x = 2; x < size_t(kSide); ++x) {
            size_t i = (y * kSide + x) * 3;
            // One of the three samples is enough, as the drawing is black on white.
            ASSERT_EQ(cut_page[i], whole_page[i]) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace server
