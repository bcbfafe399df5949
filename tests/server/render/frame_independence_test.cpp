// A frame's pixels do not depend on what was drawn before it: every frame of a batch, on one
// thread or many, equals the same frame drawn alone. Text zoomed far beyond the sizes FreeType
// takes used to leave fonts in an error state that blanked later frames.

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/png_support.h"
#include "server/subprocess_support.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;

using Rgba = std::array<uint8_t, 4>;

// 300 × 100: green and blue squares on either side of a short text.
constexpr const char* kSvgWithText = R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="100">
  <rect x="100" y="0" width="100" height="100" fill="#00a000"/>
  <text x="10" y="60" font-size="20">B!</text>
  <rect x="200" y="0" width="100" height="100" fill="#0000ff"/>
</svg>)";

// Text so large that its size on a device stretched more one way than the other is beyond what
// FreeType scales to: Pango fails to make the font, which left the font face shared by every
// text of that font in an error state.
constexpr const char* kSvgWithHugeText = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <style>text{font-size:3000000px}</style><text x="0" y="50">Hi</text>
</svg>)";

// A keyframes object holding each value from its frame (0, 1, …) until the next.
template <typename T>
std::string keys(const std::vector<T>& values, double (*pick)(const T&)) {
    std::string k;
    for (std::size_t f = 0; f < values.size(); ++f)
        k += fmt::format("{}[{}, {}]", f == 0 ? "" : ", ", f, pick(values[f]));
    return fmt::format(R"({{"k": [{}]}})", k);
}

// Image nodes showing drawings beside the document, each in a box that changes at each frame.
struct Box {
    double x, y, w, h;
};
struct Shown {
    std::string file;
    std::vector<Box> boxes;
};
std::string svg_document(const std::vector<Shown>& images) {
    std::string nodes, children;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::vector<Box>& b = images[i].boxes;
        nodes += fmt::format(R"({}{{"kind": "image", "keep_aspect": false, "file": "{}", "x": {}, "y": {}, "w": {}, "h": {}}})",
                             i == 0 ? "" : ", ", images[i].file, keys<Box>(b, [](const Box& b) { return b.x; }),
                             keys<Box>(b, [](const Box& b) { return b.y; }),
                             keys<Box>(b, [](const Box& b) { return b.w; }),
                             keys<Box>(b, [](const Box& b) { return b.h; }));
        children += fmt::format("{}{}", i == 0 ? "" : ", ", i);
    }
    return fmt::format(
        R"({{"version": 1, "scenes": [{{"name": "s", "width": 300, "height": 100, "frames": {},)"
        R"( "background": "#ffffff", "children": [{}], "nodes": [{}]}}]}})",
        images.front().boxes.size(), children, nodes);
}
std::string svg_document(const std::vector<Box>& boxes) { return svg_document({{"l.svg", boxes}}); }

// Our own text, the camera zoomed in on a point inside its first glyph by a factor per frame.
std::string text_document(const std::vector<double>& zooms) {
    return fmt::format(
        R"({{"version": 1, "scenes": [{{"name": "s", "width": 300, "height": 100, "frames": {},)"
        R"( "background": "#ffffff", "children": [0], "nodes": [)"
        R"({{"kind": "group", "layout": ["center"], "w": 300, "h": 100, "camera_zoom": {},)"
        R"( "camera_x": 12, "camera_y": 50, "children": [1]}},)"
        R"( {{"kind": "text", "x": 10, "y": 40, "fill": "#1d2b53", "font_size": 20, "children": [2]}},)"
        R"( {{"kind": "tline", "children": [3]}}, {{"kind": "tspan", "text": "B! text"}}]}}]}})",
        zooms.size(), keys<double>(zooms, [](const double& z) { return z; }));
}

struct Probe {
    uint32_t frame, x, y;
    Rgba colour;
};

struct Case {
    std::string name;
    std::string document;
    uint32_t frames;
    std::vector<Probe> probes;  // what the frames must show, beyond equalling themselves alone
};

std::vector<Case> cases() {
    constexpr Rgba kGreen{0, 160, 0, 255}, kBlue{0, 0, 255, 255}, kInk{29, 43, 83, 255};
    return {
        // Frame 1 shows the green square 300-fold; Pango measures the text's font there at 20 ×
        // 300 × 300 pixels, which FreeType refuses. Frame 2 came out white after it.
        {"svg text 300-fold then 40-fold",
         svg_document({{0, 0, 300, 100}, {-59680, -14820, 90000, 30000}, {-11356.7, -3638.9, 12000, 4000}}),
         3,
         {{1, 150, 50, kGreen}, {2, 150, 50, kBlue}, {2, 0, 0, kBlue}, {2, 299, 99, kBlue}}},
        // Inside the glyph 4000-fold (the measuring size wraps round in Pango's units), and 300-fold
        // stretched twice as wide as high, between frames of the whole drawing.
        {"svg text 4000-fold and stretched between whole drawings",
         svg_document({{0, 0, 300, 100},
                       {-40000, -200000, 1200000, 400000},
                       {0, 0, 300, 100},
                       {-5850, -14950, 180000, 30000},
                       {0, 0, 300, 100}}),
         5,
         {{0, 150, 50, kGreen}, {4, 250, 50, kBlue}}},
        // Frame 1 shows the huge text five times as wide as high; frame 2 then drew l.svg without its text.
        {"svg text FreeType cannot scale to, then ordinary text",
         svg_document({{"huge.svg", {{1000, 0, 300, 100}, {0, 0, 600, 120}, {1000, 0, 300, 100}}},
                       {"l.svg", {{0, 0, 300, 100}, {1000, 0, 300, 100}, {0, 0, 300, 100}}}}),
         3,
         {{0, 150, 50, kGreen}, {2, 150, 50, kGreen}}},
        {"own text under a huge camera zoom", text_document({1, 90000, 1, 1e9, 1}), 5,
         {{1, 150, 50, kInk}, {3, 150, 50, kInk}}},
    };
}

// The frames `args` makes of the document in `dir`, by frame number.
std::map<uint32_t, Png> render(const fs::path& dir, const std::string& out, std::vector<std::string> args) {
    fs::path out_dir = dir / out;
    std::vector<std::string> all{"render-png"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back((dir / "doc.json").native());
    all.push_back(out_dir.native());
    // The tests' own fonts, whatever the machine has.
    RunOptions options{.env = {{"FONTCONFIG_FILE", VL_SOURCE_DIR "/tests/renderer_core/support/fonts.conf"}},
                       .cwd = dir,
                       .merge_stderr = true,
                       .kill_after = std::chrono::seconds(60)};
    RunResult r = run_velloran(all, options);
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<uint32_t, Png> frames;
    for (const std::string& name : names_in(out_dir)) {
        uint32_t n = 0;
        if (std::sscanf(name.c_str(), "frame%u.png", &n) != 1) continue;
        std::optional<Png> png = read_png(out_dir / name);
        if (png) frames.emplace(n, std::move(*png));
    }
    return frames;
}

TEST(FrameIndependence, EveryFrameEqualsTheFrameDrawnAlone) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.path() / "l.svg", kSvgWithText);
        write_file(dir.path() / "huge.svg", kSvgWithHugeText);
        write_file(dir.path() / "doc.json", c.document);
        std::map<uint32_t, Png> alone;
        for (uint32_t f = 0; f < c.frames; ++f) {
            std::map<uint32_t, Png> one =
                render(dir.path(), fmt::format("alone{}", f), {"-t", "1", "--frames", std::to_string(f)});
            ASSERT_TRUE(one.contains(f)) << f;
            alone.emplace(f, std::move(one.at(f)));
        }
        for (const Probe& p : c.probes) EXPECT_EQ(alone.at(p.frame).at(p.x, p.y), p.colour) << "frame " << p.frame;
        for (const char* threads : {"1", "8"}) {
            std::map<uint32_t, Png> batch = render(dir.path(), fmt::format("t{}", threads), {"-t", threads});
            ASSERT_EQ(batch.size(), c.frames) << threads << " threads";
            for (uint32_t f = 0; f < c.frames; ++f)
                EXPECT_EQ(batch.at(f).rgba, alone.at(f).rgba) << "frame " << f << ", " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace server::testing
