// The executable draws SVG images in its judge's workers, onto the part of the surface a drawing
// may ink, and composites their pixels; this test binary draws them itself, onto the frame. The
// two agree but for rounding, also for drawings whose ink the SVG library measures short of
// what it draws: curves it takes for their chords, embedded images and markers (also beyond the
// drawing's box), anchored text stretched unevenly, a filter from a style sheet instruction; and
// for drawings turned, with layers (drawn straight onto their box) or without (recorded, then
// played back onto what they ink).

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/document/animation_def.h"
#include "renderer_core/resources/resources.h"
#include "server/png_support.h"
#include "server/service/preview.h"
#include "server/subprocess_support.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;

// Renders a table of small SVG drawings twice and compares the pixels. document() lays the table
// out as one scene of a single frame, a cell for each drawing; the test writes the SVG files, has
// the executable render the scene to a PNG, renders the same document text in this process, and
// walks both images cell by cell. An entry's index in drawings() gives its file name, its cell and
// the name a failure is reported under, so the three loops over the table have to agree on it.
struct Drawing {
    std::string name;
    std::string svg;
    double w, h;  // the image node's box: a drawing of 16 or 48 units, magnified or stretched
    // Last and with a default, so that entries which are not turned can leave it out of their
    // braces.
    double rotation = 0;  // degrees about the box's centre
};

// Built at the first call and kept for the rest of the process. document() and the test both index
// it, so the order of the entries is free but must not change between calls.
const std::vector<Drawing>& drawings() {
    static const std::vector<Drawing> all = {
        {"curves flat enough to be measured as their chords",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
         R"(<path d="M2 14 c -0.9 -0.9 -0.9 -2.5 0 -3.5 h 12 c 0.9 0.9 0.9 2.5 0 3.5 z" fill="#e01b24"/></svg>)",
         200, 200},
        {"a shape of such curves only",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
         R"(<path d="M8 13 c -0.9 -0.9 -0.9 -2.5 0 -3.5 c 0.9 0.9 0.9 2.5 0 3.5 z" fill="#1c71d8"/></svg>)",
         120, 120},
        {"an embedded image",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">)"
         R"(<image x="8" y="8" width="32" height="32" href="data:image/png;base64,)"
         R"(iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAEklEQVR4nGM4oaHxHxkzkC4AAGw4IXFLXtccAAAAAElFTkSuQmCC"/></svg>)",
         96, 96},
        {"a marker past the end of its path",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48"><defs>)"
         R"(<marker id="a" viewBox="0 0 10 10" refX="0" refY="5" markerWidth="4" markerHeight="4" orient="auto">)"
         R"(<path d="M0 0 L10 5 L0 10 z" fill="#c64600"/></marker></defs>)"
         R"x(<path d="M6 24 H30" stroke="#333" stroke-width="3" marker-end="url(#a)"/></svg>)x",
         96, 96},
        {"text anchored at its end, stretched, reaching left of the box",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">)"
         R"(<text x="20" y="30" font-family="DejaVu Sans" font-size="16" text-anchor="end">Wide</text></svg>)",
         112, 40},
        {"a filter from a style sheet instruction",
         R"(<?xml-stylesheet type="text/css" href="data:text/css,.k%7Bfilter:url(%23b)%7D"?>)"
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">)"
         R"(<filter id="b" x="-1" y="-1" width="3" height="3"><feGaussianBlur stdDeviation="4"/></filter>)"
         R"(<circle class="k" cx="24" cy="24" r="8" fill="#c061cb"/></svg>)",
         96, 96},
        {"a marker beyond the box",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48"><defs>)"
         R"(<marker id="m" markerUnits="userSpaceOnUse" markerWidth="16" markerHeight="16" refX="16" refY="8">)"
         R"(<rect width="16" height="16" fill="#d40"/></marker></defs>)"
         R"x(<path d="M4 24 H44" stroke="#333" stroke-width="2" marker-start="url(#m)"/></svg>)x",
         96, 96},
        {"an embedded image beyond the box",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48" overflow="visible">)"
         R"(<rect x="8" y="8" width="32" height="32" fill="#36c"/><image x="-16" y="16" width="24" height="16" )"
         R"(href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAYAAADED76LAAAAEklEQVR4nGM4oaHxHx9mGBkKAOdkhcFs8Kk4AAAAAElFTkSuQmCC"/></svg>)",
         96, 96},
        {"circles and text drawn beyond the box",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="60" height="40" overflow="visible">)"
         R"(<circle cx="-6" cy="20" r="12" fill="#29adff" stroke="#1d2b53" stroke-width="3"/>)"
         R"(<circle cx="40" cy="20" r="14" fill="#ff004d" fill-opacity="0.7"/>)"
         R"(<text x="4" y="36" font-family="DejaVu Sans" font-size="11">Hi there</text></svg>)",
         90.5, 60.25},
        {"a drop-shadowed badge, turned, whose style says marker:none",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">)"
         R"(<filter id="s"><feOffset dx="2" dy="3" in="SourceAlpha"/><feGaussianBlur stdDeviation="2"/>)"
         R"(<feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge></filter>)"
         R"x(<rect x="6" y="6" width="34" height="30" rx="5" fill="#2ec27e" filter="url(#s)" )x"
         R"(style="stroke:#26a269;stroke-width:2;marker:none"/></svg>)",
         96, 96, 30},
        {"a translucent group reaching beyond the box, turned",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">)"
         R"(<g opacity="0.6"><rect x="20" y="20" width="40" height="20" fill="#813d9c"/></g>)"
         R"(<circle cx="54" cy="10" r="6" fill="#e5a50a"/></svg>)",
         96, 96, 20},
        {"a marker set by a style attribute, with a mask",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48"><defs>)"
         R"(<marker id="m" markerUnits="userSpaceOnUse" markerWidth="14" markerHeight="14" refX="0" refY="7">)"
         R"(<rect width="14" height="14" fill="#1a5fb4"/></marker>)"
         R"(<mask id="k"><rect width="48" height="48" fill="#fff" opacity="0.7"/></mask></defs>)"
         R"x(<rect x="4" y="4" width="30" height="30" fill="#f66151" mask="url(#k)"/>)x"
         R"x(<path d="M8 40 H44" stroke="#333" style="marker-end:url(#m)"/></svg>)x",
         96, 96},
        {"a gradient stroke beyond the box, turned",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">)"
         R"(<linearGradient id="g"><stop offset="0" stop-color="#e01b24"/><stop offset="1" stop-color="#1c71d8"/>)"
         R"x(</linearGradient><rect x="-6" y="10" width="60" height="24" fill="url(#g)" stroke="#000" )x"
         R"(stroke-width="5"/></svg>)",
         96, 96, 40},
        {"text, turned",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">)"
         R"(<text x="2" y="30" font-family="DejaVu Sans" font-size="14">Turned</text></svg>)",
         96, 96, -25},
    };
    // An entry added here widens the scene by one cell by itself; it also moves the border between
    // the two ground colours, which lies at half the width. With 14 entries the width is 3640 and
    // the border falls at 1820, between the seventh and the eighth cell.
    return all;
}

// Side of a cell in pixels, a whole number so that the test's cell borders fall between pixels.
// The largest box, 200 wide and placed 30.3 into its cell, ends at 230.3. A 96 by 96 box turned
// about its centre reaches at most 67.9 from it, from about 10.4 to 146.2. A larger drawing needs
// a larger cell, or its ink is counted in the next one.
constexpr double kCell = 260;

// Every drawing in a cell of its own over a two-coloured ground, at a fractional position.
std::string document(const fs::path& dir) {
    // Children name nodes by index: the ground rectangle is node 0 and drawing i is node i + 1.
    nlohmann::json nodes = nlohmann::json::array(), children = nlohmann::json::array();
    const double width = kCell * double(drawings().size());
    // Covers the left half only; the right half keeps the white background. The test knows these
    // two colours by value when it looks for ink.
    nodes.push_back({{"kind", "rect"}, {"x", 0}, {"y", 0}, {"w", width / 2}, {"h", kCell}, {"fill", "#ffec27"}});
    children.push_back(0);
    for (std::size_t i = 0; i < drawings().size(); ++i) {
        const Drawing& d = drawings()[i];
        // Taken before the push below, when the size is still the index the image is about to get.
        // After the push it would name the node that follows.
        children.push_back(nodes.size());
        // With keep_aspect off the drawing fills its box unevenly: 48 by 48 units in a box of 112
        // by 40 are scaled by 2.33 across and 0.83 down. The pivot is half the box, so a turned
        // drawing keeps its centre where it was.
        nodes.push_back({{"kind", "image"}, {"file", (dir / fmt::format("d{}.svg", i)).native()},
                         {"x", kCell * double(i) + 30.3}, {"y", 30.6}, {"w", d.w}, {"h", d.h}, {"keep_aspect", false},
                         {"rotation", d.rotation}, {"pivot_x", d.w / 2}, {"pivot_y", d.h / 2}});
    }
    nlohmann::json scene = {{"name", "s"},          {"width", width}, {"height", kCell},  {"frames", 1},
                            {"background", "#ffffff"}, {"children", children}, {"nodes", nodes}};
    // The braces around scene make a JSON array with one element, since the scenes key holds a
    // list.
    return nlohmann::json{{"version", 1}, {"scenes", {scene}}}.dump();
}

// Both renderings read the SVG files by the absolute paths in the document, so dir has to live
// until the in-process one is done.
TEST(SvgWorkerPixels, DrawingsLookAsDrawnOntoTheFrame) {
    TempDir dir;
    for (std::size_t i = 0; i < drawings().size(); ++i)
        write_file(dir.path() / fmt::format("d{}.svg", i), drawings()[i].svg);
    // Kept as a string because it is used twice: written out for the executable and parsed again
    // below for the rendering in this process.
    const std::string doc = document(dir.path());
    write_file(dir.path() / "doc.json", doc);
    RunOptions options;
    // Bounds a run that hangs, so that it fails here and does not stall the test binary.
    options.kill_after = std::chrono::seconds(60);
    RunResult r = run_velloran({"render-png", (dir.path() / "doc.json").native(), (dir.path() / "out").native()},
                               options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto drawn = read_png(dir.path() / "out" / "frame0.png");
    ASSERT_TRUE(drawn);

    // Comes before the renderer is used in this process. The run above was a process of its own
    // and left nothing set up here.
    renderer_core::Resources::init();
    auto anim = engine::document::AnimationDef::from_json(doc);
    ASSERT_TRUE(anim.ok()) << anim.error().message;
    auto here = service::render_frame_png(**anim, 0, std::nullopt, 1.0f);
    ASSERT_TRUE(here.ok()) << here.error().message;
    // This PNG is in memory, not in a file. Decoding it gives the same layout of four bytes a
    // pixel as read_png, so the two can be compared byte by byte.
    auto reference = decode_png({reinterpret_cast<const char*>(here->data()), here->size()});
    ASSERT_TRUE(reference);
    // One offset, worked out from the width of drawn, indexes both images below. With unequal
    // sizes it would compare unrelated pixels or run past the end of the smaller one.
    ASSERT_EQ(drawn->width, reference->width);
    ASSERT_EQ(drawn->height, reference->height);

    for (std::size_t i = 0; i < drawings().size(); ++i) {
        SCOPED_TRACE(drawings()[i].name);
        // For one cell: the greatest channel difference, the number of pixels beyond the
        // tolerance, and the number of pixels where the reference shows something other than
        // ground.
        int worst = 0, off = 0, inked = 0;
        for (std::uint32_t y = 0; y < drawn->height; ++y) {
            // Cell 1 covers columns 260 to 519, over the full height. Ground pixels are compared
            // too, so ink that only one side draws outside the box is found.
            for (std::uint32_t x = std::uint32_t(kCell * double(i)); x < std::uint32_t(kCell * double(i + 1)); ++x) {
                // Rows follow each other with four bytes a pixel: x 262 in row 1 of an image 3640
                // wide starts at byte (3640 + 262) * 4 = 15608.
                const std::size_t at = (std::size_t(y) * drawn->width + x) * 4;
                int diff = 0;
                // The channel that differs most decides for the pixel, alpha included, so that a
                // shift in one channel is not averaged away.
                for (int c = 0; c < 4; ++c) diff = std::max(diff, std::abs(int(drawn->rgba[at + c]) - int(reference->rgba[at + c])));
                worst = std::max(worst, diff);
                // A difference of 4 still passes; 5 counts the pixel as off.
                off += diff > 4;
                // Either ground colour, matched exactly, so a blended edge pixel counts as ink.
                // Both are accepted in every cell, whichever half it lies in.
                const bool ground = (reference->rgba[at] == 255 && reference->rgba[at + 1] == 255 &&
                                     reference->rgba[at + 2] == 255) ||
                                    (reference->rgba[at] == 0xff && reference->rgba[at + 1] == 0xec &&
                                     reference->rgba[at + 2] == 0x27);
                inked += !ground;
            }
        }
        // Guards the comparison below: two renderings that both left the drawing out would agree
        // perfectly.
        EXPECT_GT(inked, 20) << "the reference shows nothing of it";
        // Compositing the drawing's own pixels rounds a channel by a unit or two.
        EXPECT_EQ(off, 0) << "pixels off by more than rounding; the worst by " << worst;
    }
}

}  // namespace
}  // namespace server::testing
