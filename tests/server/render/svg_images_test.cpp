// SVG images that would make librsvg abort, and compressed ones that lie about their size: the
// real executable and the real service treat them as broken images and go on.

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/png_support.h"
#include "server/service/service_support.h"
#include "server/subprocess_support.h"
#include "server/ws_support.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRoot = R"(xmlns="http://www.w3.org/2000/svg" width="40" height="30")";

// Documents that aborted the process (librsvg: "assertion failed: h >= 0.0").
std::vector<std::pair<std::string, std::string>> aborting_svgs() {
    std::string deep_larger, deep_close;
    for (int i = 0; i < 120; ++i) deep_larger += R"(<g font-size="larger">)", deep_close += "</g>";
    std::string inner = fmt::format(R"(<svg {}><text font-size="1e9">x</text></svg>)", kRoot);
    std::string encoded;  // percent-encoded, as a data: URL carries it
    for (char c : inner) encoded += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : fmt::format("%{:02X}", c);
    return {
        {"attribute", R"(<text font-size="1e9">x</text>)"},
        {"style", R"(<text style="font-size:1e9px">x</text>)"},
        {"sheet", R"(<style>text{font-size:1e9px}</style><text>x</text>)"},
        {"ancestor", R"(<g font-size="1e9"><text>x</text></g>)"},
        {"em", R"(<g font-size="1e5"><text font-size="1e4em">x</text></g>)"},
        {"percent", R"(<text font-size="1e9%">x</text>)"},
        {"tspan", R"(<text>a<tspan font-size="1e9">x</tspan></text>)"},
        {"nested", R"(<svg viewBox="0 0 1e-3 1e-3" width="40" height="30"><text font-size="1e7">x</text></svg>)"},
        {"use", R"(<defs><text id="t">x</text></defs><g font-size="1e9"><use href="#t"/></g>)"},
        {"larger", deep_larger + "<text>x</text>" + deep_close},
        {"embedded", fmt::format(R"(<image width="40" height="30" href="data:image/svg+xml,{}"/>)", encoded)},
    };
}

void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A 16×16 scene: a green square at the top left, then one image node per file over the rest.
std::string document(const std::vector<fs::path>& images, uint32_t frames = 1) {
    std::string nodes = R"({"kind": "rect", "x": 0, "y": 0, "w": 4, "h": 4, "fill": "#00ff00"})";
    std::string children = "0";
    for (std::size_t i = 0; i < images.size(); ++i) {
        nodes += fmt::format(R"(, {{"kind": "image", "file": {}, "x": 4, "y": 4, "w": 12, "h": 12}})",
                             nlohmann::json(images[i].native()).dump());
        children += fmt::format(", {}", i + 1);
    }
    return fmt::format(R"({{"version": 1, "scenes": [{{"name": "s", "width": 16, "height": 16, "frames": {},)"
                       R"( "background": "#ffffff", "children": [{}], "nodes": [{}]}}]}})",
                       frames, children, nodes);
}

TEST(SvgImages, DocumentsThatAbortedLibrsvgAreBrokenImagesForRenderPng) {
    TempDir dir;
    for (const auto& [name, body] : aborting_svgs()) {
        SCOPED_TRACE(name);
        fs::path svg = dir.path() / (name + ".svg");
        write(svg, fmt::format("<svg {}>{}</svg>", kRoot, body));
        write(dir.path() / "doc.json", document({svg}));
        fs::path out = dir.path() / ("out-" + name);
        RunResult r = run_velloran({"render-png", (dir.path() / "doc.json").native(), out.native()},
                                   {.env = {{"NO_COLOR", "1"}}, .merge_stderr = true, .kill_after = std::chrono::seconds(60)});
        ASSERT_EQ(r.signal, 0) << r.out;
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("SVG image not loaded path=" + svg.native()), std::string::npos) << r.out;
        auto png = read_png(out / "frame0.png");
        ASSERT_TRUE(png);
        EXPECT_EQ(png->at(1, 1), (std::array<uint8_t, 4>{0, 255, 0, 255}));       // the rest is drawn
        EXPECT_EQ(png->at(10, 10), (std::array<uint8_t, 4>{255, 255, 255, 255}));  // the image is absent
    }
}

TEST(SvgImages, DocumentsThatAbortedLibrsvgLeaveThePreviewServing) {
    Service service(standin_options());
    std::vector<fs::path> images;
    for (const auto& [name, body] : aborting_svgs()) {
        images.push_back(service.project() / (name + ".svg"));
        write(images.back(), fmt::format("<svg {}>{}</svg>", kRoot, body));
    }
    std::string script = "write_text(" + nlohmann::json(document(images)).dump() + ")\n";
    std::ofstream(service.project() / "scene.vlpy") << script;
    {
        WsClient ws(service.port(), service.with_token("/ws"));
        ws.send_text(R"({"type":"run","path":"scene.vlpy"})");
        auto messages = ws.read_until(is_done);
        ASSERT_FALSE(messages.empty());
        ASSERT_EQ(nlohmann::json::parse(messages.back()).at("exit_code"), 0) << messages.back();
    }
    for (int round = 0; round < 2; ++round) {  // failures are not remembered: every frame tries again
        HttpReply reply = service.get(service.with_token("/frame/0"));
        ASSERT_EQ(reply.status, 200) << service.output();
        auto png = decode_png(reply.body);
        ASSERT_TRUE(png);
        EXPECT_EQ(png->at(1, 1), (std::array<uint8_t, 4>{0, 255, 0, 255}));
        EXPECT_EQ(png->at(10, 10), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    }
    EXPECT_EQ(service.get(service.with_token("/ls")).status, 200);
    EXPECT_NE(service.output().find("SVG image not loaded path=" + images.front().native()), std::string::npos)
        << service.output();
}

// A six-byte compressed SVG whose trailer claims 2 GiB: each frame tried to allocate that.
TEST(SvgImages, CompressedSvgLyingAboutItsSizeIsAbsentUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#endif
    TempDir dir;
    fs::path svgz = dir.path() / "liar.svgz";
    write(svgz, std::string_view("\x1F\x8B\xFF\xFF\xFF\x7F", 6));
    write(dir.path() / "doc.json", document({svgz}, 4));
    RunResult r = run_velloran({"render-png", (dir.path() / "doc.json").native(), (dir.path() / "out").native()},
                               {.address_space_limit = uint64_t(1) << 30, .kill_after = std::chrono::seconds(60)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir.path() / "out"),
              (std::vector<std::string>{"frame0.png", "frame1.png", "frame2.png", "frame3.png"}));
    auto png = read_png(dir.path() / "out" / "frame3.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->at(10, 10), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

}  // namespace
}  // namespace server::testing
