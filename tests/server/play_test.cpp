// `velloran play`: one smoke run of the real executable under Xvfb, and its refusals.

#include "server/play.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "player/create/create_package.h"
#include "server/png_support.h"
#include "server/subprocess_support.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::TempDir;

// 10 frames of 640 × 360 fading from black (frame 0) to red (frame 9).
const char* kFadingDocument = R"({"scenes": [{"name": "fade", "width": 640, "height": 360, "frames": 10,
    "background": {"k": [[0, "#000000"], [9, "#ff0000", "linear"]]}, "children": [], "nodes": []}]})";

std::map<std::string, std::string> geometry(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::istringstream lines(testing::read_file(file));
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
}

TEST(Play, PresentsBothWindowsUnderXvfbKeysMoveTheFrameAndEscapeQuits) {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool", "/usr/bin/ffmpeg"})
        if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    TempDir dir;
    const fs::path doc = dir.path() / "fade.json", package = dir.path() / "fade.vlpkg", tmp = dir.path() / "tmp";
    testing::write_file(doc, kFadingDocument);
    fs::create_directories(tmp);
    ASSERT_TRUE(player::create::create_package(std::vector<fs::path>{doc}, 30, package).ok());

    RunOptions options;
    options.env["TMPDIR"] = tmp.string();
    options.env["SDL_VIDEODRIVER"] = std::nullopt;
    // Under the sanitizers: X11 and D-Bus, loaded by SDL, keep allocations for the life of the
    // process in modules without frame pointers, which the leak checker cannot attribute.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    auto run = testing::run_program({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "/bin/bash",
                                     VL_SOURCE_DIR "/tests/server/fixtures/play_smoke.sh", VL_VELLORAN_EXE,
                                     package.string(), dir.path().string()},
                                    options);
    ASSERT_EQ(run.status, 0) << run.out << run.err << testing::read_file(dir.path() / "stderr");

    // A 1920 × 1080 screen: two windows of half its size, the presenter a quarter of that in.
    EXPECT_EQ(testing::read_file(dir.path() / "main.title"), "Velloran Player\n");
    EXPECT_EQ(testing::read_file(dir.path() / "presenter.title"), "Velloran Player — Presenter\n");
    auto main = geometry(dir.path() / "main.geometry"), presenter = geometry(dir.path() / "presenter.geometry");
    EXPECT_EQ(main["WIDTH"], "960");
    EXPECT_EQ(main["HEIGHT"], "540");
    EXPECT_EQ(presenter["WIDTH"], "960");
    EXPECT_EQ(presenter["HEIGHT"], "540");
    EXPECT_EQ(presenter["X"], "240");
    EXPECT_EQ(presenter["Y"], "135");

    // Frame 0 is black; End shows the last frame, red.
    auto before = testing::read_png(dir.path() / "before.png"), after = testing::read_png(dir.path() / "after.png");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->at(100, 100), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(after->at(100, 100), (std::array<uint8_t, 4>{255, 0, 0, 255}));

    EXPECT_EQ(testing::read_file(dir.path() / "status"), "0\n") << testing::read_file(dir.path() / "stderr");
    EXPECT_TRUE(fs::is_empty(tmp)) << "the extraction directory is removed";
}

TEST(Play, RefusesWhatCannotBePlayed) {
    TempDir dir;
    RunOptions options;
    options.env["SDL_VIDEODRIVER"] = "dummy";
    auto missing = testing::run_velloran({"play", (dir.path() / "missing.vlpkg").string()}, options);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.starts_with("error: cannot open ")) << missing.err;

    // No video driver at all: the window shell's own message.
    options.env["SDL_VIDEODRIVER"] = "no-such-driver";
    const fs::path doc = dir.path() / "fade.json", package = dir.path() / "fade.vlpkg";
    testing::write_file(doc, kFadingDocument);
    ASSERT_TRUE(player::create::create_package(std::vector<fs::path>{doc}, 30, package).ok());
    auto no_driver = testing::run_velloran({"play", package.string()}, options);
    EXPECT_EQ(no_driver.status, 1);
    EXPECT_TRUE(no_driver.err.starts_with("error: ")) << no_driver.err;
}

}  // namespace
}  // namespace server
