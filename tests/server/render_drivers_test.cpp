// render-png, render-video and render-pdf end to end: the real executable on small documents.

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "server/png_support.h"
#include "server/render/ffmpeg_stub_support.h"
#include "server/subprocess_support.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

const fs::path kFixtures = fs::path(VL_TEST_DATA_DIR) / "fixtures";
const std::string kTwoScenes = (kFixtures / "two_scenes.json").native();  // 10 + 5 frames
const std::string kFailing = (kFixtures / "fails_from_frame_5.json").native();

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string last_line(const std::string& text) {
    auto lines = lines_of(text);
    return lines.empty() ? "" : lines.back();
}

std::vector<std::string> pngs(std::initializer_list<uint32_t> frames) {
    std::vector<std::string> names;
    for (uint32_t n : frames) names.push_back("frame" + std::to_string(n) + ".png");
    std::sort(names.begin(), names.end());
    return names;
}

std::string find_in_path(const std::string& name) {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');) {
        fs::path p = fs::path(dir) / name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// Every run gets its own system temporary directory, so a test sees what a command leaves there.
class RenderCommand : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(temp_root()); }

    RunResult velloran(const std::vector<std::string>& args, RunOptions options = {}) {
        options.env["TMPDIR"] = temp_root().native();
        options.env["NO_COLOR"] = "1";
        options.env["VELLORAN_LOG"] = "info";
        return testing::run_velloran(args, options);
    }
    fs::path temp_root() const { return tmp_.path() / "tmp"; }
    fs::path out(const char* name) const { return tmp_.path() / name; }

    TempDir tmp_;
};

// ---- render-png ----------------------------------------------------------------------------

TEST_F(RenderCommand, PngFrameNamesAndCounts) {
    struct Case {
        std::vector<std::string> extra;
        std::vector<std::string> files;
        int count;
    };
    const Case cases[] = {
        {{}, pngs({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), 15},
        {{"--frames", "3,1,3"}, pngs({1, 3}), 3},
        {{"--frames", "100", "--threads", "0"}, pngs({100}), 1},  // past the end: the last scene
        {{"--threads", "3", "--frames", "14", "--frames", "0"}, pngs({0, 14}), 2},
    };
    int i = 0;
    for (const Case& c : cases) {
        fs::path dir = tmp_.path() / std::to_string(i++) / "nested";
        std::vector<std::string> args{"render-png", kTwoScenes, dir.native()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = velloran(args);
        SCOPED_TRACE(r.err);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(names_in(dir), c.files);
        EXPECT_NE(r.out.find("server::render: rendering frames count=" + std::to_string(c.count) + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(last_line(r.out), "rendered " + std::to_string(c.count) + " frame(s) to " + dir.native());
    }
    auto first = testing::read_png(tmp_.path() / "0" / "nested" / "frame9.png");
    auto second = testing::read_png(tmp_.path() / "0" / "nested" / "frame10.png");
    auto past_end = testing::read_png(tmp_.path() / "2" / "nested" / "frame100.png");
    ASSERT_TRUE(first && second && past_end);
    EXPECT_EQ(std::make_pair(first->width, first->height), std::make_pair(64u, 36u));
    EXPECT_EQ(std::make_pair(second->width, second->height), std::make_pair(32u, 32u));
    EXPECT_EQ(std::make_pair(past_end->width, past_end->height), std::make_pair(32u, 32u));
}

TEST_F(RenderCommand, PngStraightAlphaAndLetterbox) {
    ASSERT_EQ(velloran({"render-png", kTwoScenes, out("plain").native(), "--frames", "0"}).status, 0);
    auto png = testing::read_png(out("plain") / "frame0.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->at(60, 2), (std::array<uint8_t, 4>{255, 0, 0, 128}));  // the half-red background
    EXPECT_EQ(png->at(12, 10), (std::array<uint8_t, 4>{0, 0, 255, 255}));  // the blue rectangle

    RunResult r = velloran(
        {"render-png", kTwoScenes, out("fitted").native(), "--frames", "0,10", "--target-resolution", "1920x1080"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto wide = testing::read_png(out("fitted") / "frame0.png");    // 64 × 36: fills the frame
    auto square = testing::read_png(out("fitted") / "frame10.png");  // 32 × 32: bars left and right
    ASSERT_TRUE(wide && square);
    for (auto* p : {&*wide, &*square}) {
        EXPECT_EQ(p->width, 1920u);
        EXPECT_EQ(p->height, 1080u);
    }
    using Px = std::array<uint8_t, 4>;
    EXPECT_EQ(wide->at(1900, 20), (Px{255, 0, 0, 128}));
    EXPECT_EQ(square->at(100, 540), (Px{0, 0, 0, 255}));    // opaque black bar
    EXPECT_EQ(square->at(1820, 540), (Px{0, 0, 0, 255}));
    EXPECT_EQ(square->at(960, 30), (Px{0, 255, 0, 255}));   // the scene's green, scaled to 1080 × 1080
}

TEST_F(RenderCommand, PngTreeFiles) {
    RunResult r = velloran({"render-png", kTwoScenes, out("trees").native(), "--frames", "9,12", "--write-tree"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(out("trees")),
              (std::vector<std::string>{"frame12.json", "frame12.png", "frame9.json", "frame9.png"}));
    std::string tree = testing::read_file(out("trees") / "frame9.json");
    EXPECT_EQ(tree.substr(0, tree.find(",\"children\":")),
              R"({"width":64.0,"height":36.0,"fill_color":"#ff000080","camera_zoom":1.0,"camera_x":32.0,)"
              R"("camera_y":18.0)");
    EXPECT_NE(tree.find(R"("kind":"rect")"), std::string::npos) << tree;
    EXPECT_NE(tree.find(R"("height":20.0)"), std::string::npos) << tree;  // the keyframed height at its end
    EXPECT_EQ(tree.back(), '}');
    // Each tree file is written after its image: two events per frame.
    std::regex wrote(R"(server::render: wrote (\S+) frame=(\d+))");
    std::vector<std::string> written;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), wrote), end; it != end; ++it)
        written.push_back(fs::path((*it)[1].str()).filename().native() + "@" + (*it)[2].str());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"frame12.json@12", "frame12.png@12", "frame9.json@9",
                                                 "frame9.png@9"}));
}

TEST_F(RenderCommand, PngFailingFrameKeepsFinishedFiles) {
    RunResult r = velloran({"render-png", kFailing, out("broken").native(), "--threads", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("99"), std::string::npos) << r.err;  // names the missing node
    EXPECT_EQ(names_in(out("broken")), pngs({0, 1, 2, 3, 4}));
    EXPECT_EQ(r.out.find("rendered "), std::string::npos) << r.out;

    // On all processors the finished frames vary, but the report is the same.
    RunResult all = velloran({"render-png", kFailing, out("broken-all").native()});
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.err, r.err);
}

TEST_F(RenderCommand, PngOutputThatIsARegularFile) {
    testing::write_file(out("taken"), "");
    RunResult r = velloran({"render-png", kTwoScenes, out("taken").native()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: failed to create output directory " + out("taken").native() +
                         ": File exists (os error 17)\n");
}

// The README's first command renders this document: it must stay loadable and renderable.
TEST_F(RenderCommand, ExampleDocumentRenders) {
    const std::string example = (fs::path(VL_SOURCE_DIR) / "examples" / "intro.json").native();
    RunResult r = velloran({"render-png", example, out("example").native(), "--frames", "0,30,83"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(out("example")), pngs({0, 30, 83}));
}

// ---- render-video --------------------------------------------------------------------------

TEST_F(RenderCommand, VideoProbeFailsBeforeAnythingIsMade) {
    testing::FfmpegStub stub;
    stub.set_probe_status(1);
    RunOptions options;
    options.env = stub.env();
    RunResult r = velloran({"render-video", kTwoScenes, out("v.mp4").native()}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: ffmpeg is not installed or not in PATH\n");
    EXPECT_TRUE(names_in(temp_root()).empty());
    EXPECT_FALSE(fs::exists(stub.dir() / "args"));

    stub.remove_from_path();
    options.env = stub.env();
    r = velloran({"render-video", kTwoScenes, out("v.mp4").native()}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: ffmpeg is not installed or not in PATH\n");
    EXPECT_TRUE(names_in(temp_root()).empty());
    EXPECT_FALSE(fs::exists(out("v.mp4")));
}

TEST_F(RenderCommand, VideoFailedEncodeRemovesTheTemporaryDirectory) {
    testing::FfmpegStub stub;
    stub.set_mode("fail10");
    RunOptions options;
    options.env = stub.env();
    RunResult r = velloran({"render-video", kTwoScenes, out("v.mp4").native(), "--fps", "30", "--codec", "vp9",
                            "--crf", "0", "--target-resolution", "64x36"},
                           options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: ffmpeg failed: err 7 | err 8 | err 9 | err 10\n");
    EXPECT_TRUE(names_in(temp_root()).empty());

    std::vector<std::string> args = stub.recorded_lines("args");
    ASSERT_EQ(args.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"-y", "-framerate", "30", "-i"}));
    EXPECT_TRUE(std::regex_match(args[4], std::regex(temp_root().native() + "/velloran-video-\\w{6}/frame%d\\.png")))
        << args[4];
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
              (std::vector<std::string>{"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "0", out("v.mp4").native()}));
    std::vector<std::string> frames = stub.recorded_lines("frames");
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames, pngs({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    // The frames were rendered (and said so) before ffmpeg ran.
    EXPECT_NE(r.out.find("rendered 15 frame(s) to " + temp_root().native() + "/velloran-video-"), std::string::npos)
        << r.out;
}

TEST_F(RenderCommand, VideoWithTheRealFfmpeg) {
    std::string ffprobe = find_in_path("ffprobe");
    if (find_in_path("ffmpeg").empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    fs::path video = out("videos") / "clip.mp4";  // the missing directory is made
    RunResult r = velloran({"render-video", kTwoScenes, video.native(), "--target-resolution", "64x36"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_line(r.out), "video written to " + video.native());
    EXPECT_TRUE(names_in(temp_root()).empty());

    RunResult probe = testing::run_program({ffprobe, "-v", "error", "-count_frames", "-select_streams", "v:0",
                                            "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                                            "default=nw=1", video.native()});
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(lines_of(probe.out),
              (std::vector<std::string>{"codec_name=h264", "width=64", "height=36", "nb_read_frames=15"}));
}

// ---- render-pdf ----------------------------------------------------------------------------

std::vector<std::pair<long, long>> page_sizes(const fs::path& pdf) {
    RunResult r = testing::run_program({"/usr/bin/pdfinfo", "-f", "1", "-l", "9999", pdf.native()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<long, long>> sizes;
    std::regex line(R"(Page +\d+ size: +([\d.]+) x ([\d.]+) pts)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
        sizes.emplace_back(std::lround(std::stod((*it)[1])), std::lround(std::stod((*it)[2])));
    return sizes;
}

TEST_F(RenderCommand, PdfPagesInSelectionOrder) {
    if (!fs::exists("/usr/bin/pdfinfo")) GTEST_SKIP() << "poppler-utils is not installed";
    RunResult r = velloran({"render-pdf", kTwoScenes, out("all.pdf").native()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_line(r.out), "rendered 15 frame(s) to PDF at " + out("all.pdf").native());
    auto sizes = page_sizes(out("all.pdf"));
    ASSERT_EQ(sizes.size(), 15u);
    EXPECT_EQ(sizes[9], std::make_pair(64L, 36L));
    EXPECT_EQ(sizes[10], std::make_pair(32L, 32L));

    r = velloran({"render-pdf", kTwoScenes, out("all.pdf").native(), "--frames", "12,2,12"});  // replaces it
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_line(r.out), "rendered 3 frame(s) to PDF at " + out("all.pdf").native());
    EXPECT_EQ(page_sizes(out("all.pdf")), (std::vector<std::pair<long, long>>{{32, 32}, {64, 36}, {32, 32}}));
}

TEST_F(RenderCommand, PdfFailuresLeaveThePreviousFile) {
    RunResult r = velloran({"render-pdf", kTwoScenes, (out("missing") / "out.pdf").native()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: No such file or directory (os error 2)\n");
    EXPECT_FALSE(fs::exists(out("missing")));

    testing::write_file(out("keep.pdf"), "previous bytes");
    r = velloran({"render-pdf", kFailing, out("keep.pdf").native(), "--frames", "1,6,2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u);
    EXPECT_EQ(testing::read_file(out("keep.pdf")), "previous bytes");

    // The disk fills up while the PDF is written.
    RunOptions options;
    options.file_size_limit = 100;
    r = velloran({"render-pdf", kTwoScenes, out("keep.pdf").native()}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: File too large (os error 27)\n");
    EXPECT_EQ(testing::read_file(out("keep.pdf")), "previous bytes");
    EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"keep.pdf", "tmp"}));
}

// A directory the user cannot write to holding an output file they can: the file is
// overwritten in place.
TEST_F(RenderCommand, PdfIntoAWritableFileOfAReadOnlyDirectory) {
    chmod(tmp_.path().c_str(), 0755);
    chmod(temp_root().c_str(), 0777);
    fs::create_directory(out("ro"));
    testing::write_file(out("ro") / "out.pdf", "previous bytes");
    chmod((out("ro") / "out.pdf").c_str(), 0666);
    chmod(out("ro").c_str(), 0555);
    RunOptions options;
    options.as_nobody = true;
    RunResult r = velloran({"render-pdf", kTwoScenes, (out("ro") / "out.pdf").native()}, options);
    chmod(out("ro").c_str(), 0755);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::read_file(out("ro") / "out.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(names_in(out("ro")), std::vector<std::string>{"out.pdf"});
}

}  // namespace
}  // namespace server
