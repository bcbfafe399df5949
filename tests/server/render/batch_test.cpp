// The batch renderers on scenes made in the test: file names, failures, letterboxing, alpha,
// tree files, the video's temporary directory and the PDF's replacement of its output.

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include "renderer_core/scene/scene_json.h"
#include "renderer_raster/png/png_encoder.h"
#include "renderer_raster/render/raster_renderer.h"
#include "server/png_support.h"
#include "server/render/ffmpeg_stub_support.h"
#include "server/render/render_dir.h"
#include "server/render/render_pdf.h"
#include "server/render/render_video.h"
#include "server/runtime/runtime.h"
#include "server/subprocess_support.h"

namespace server::render {
namespace {

namespace fs = std::filesystem;
namespace scene = renderer_core::scene;
using server::testing::names_in;
using server::testing::TempDir;

// The camera has zoom 1 and looks at the centre of the scene, so scene coordinates and pixels
// coincide at scale 1.
scene::Scene make_scene(double w, double h, scene::Color background) {
    scene::Scene s;
    s.width = w;
    s.height = h;
    s.fill_color = background;
    s.camera = {1, w / 2, h / 2};
    return s;
}

// Frame n is a (10 + n) × 8 scene on an opaque colour; frames listed in `failing` fail with
// "frame {n} failed".
FrameScenes sized_frames(uint32_t total, std::set<uint32_t> failing = {}) {
    // The set is captured by value because the function is called after this one has returned.
    return {total, [failing](uint32_t n) -> base::Result<scene::Scene> {
                if (failing.count(n)) return base::Error::format("frame {} failed", n);
                // The width identifies the frame in the output: frame 0 is 10 wide and frame 14 is
                // 24.
                return make_scene(10 + n, 8, {0, 0, 1, 1});
            }};
}

std::vector<std::string> frame_names(std::initializer_list<uint32_t> frames, const char* ext = ".png") {
    std::vector<std::string> names;
    for (uint32_t n : frames) names.push_back("frame" + std::to_string(n) + ext);
    // Sorted as text, "frame10.png" comes before "frame2.png". The tests compare this list element
    // by element with names_in.
    std::sort(names.begin(), names.end());
    return names;
}

// The batch code runs its jobs on the process runtime.
class BatchTest : public ::testing::Test {
protected:
    void SetUp() override { runtime::set_current(&runtime_); }
    // Members are destroyed after TearDown, so the current runtime is cleared while runtime_ still
    // exists.
    void TearDown() override { runtime::set_current(nullptr); }

    runtime::Runtime runtime_{2};
    TempDir tmp_;
};

TEST_F(BatchTest, FileNamesFollowTheSelection) {
    struct Case {
        std::optional<std::vector<uint32_t>> frames;
        std::optional<uint64_t> threads;
        std::vector<std::string> names;
    };
    // No list means all 15 frames, while an empty list means none. The repeated 3 in {3, 1, 3}
    // leads to the same file name, so two files are expected.
    const Case cases[] = {
        {std::nullopt, std::nullopt, frame_names({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})},
        {std::vector<uint32_t>{3, 1, 3}, 0, frame_names({1, 3})},
        {std::vector<uint32_t>{40}, 3, frame_names({40})},  // past the end: still rendered
        {std::vector<uint32_t>{}, 1, {}},
    };
    // Numbers a separate directory for each case, so files of one case cannot appear in the next.
    // The image check after the loop reads from case 0.
    int i = 0;
    for (const Case& c : cases) {
        fs::path out = tmp_.path() / std::to_string(i++) / "a" / "b";  // missing parents are made
        base::Status s = render_frames_to_dir(sized_frames(15), {out, c.threads, c.frames, std::nullopt, false});
        ASSERT_TRUE(s.ok()) << s.error().message;
        EXPECT_EQ(names_in(out), c.names);
    }
    auto png = server::testing::read_png(tmp_.path() / "0" / "a" / "b" / "frame14.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 24u);  // the scene's own size at scale 1
    EXPECT_EQ(png->height, 8u);
}

TEST_F(BatchTest, ExistingFilesStayAndFramesAreReplaced) {
    fs::path out = tmp_.path();
    server::testing::write_file(out / "notes.txt", "mine");
    server::testing::write_file(out / "frame1.png", "stale");
    // The selection covers frames 0 and 1, so frame1.png collides with the file written above
    // while notes.txt has no counterpart.
    ASSERT_TRUE(render_frames_to_dir(sized_frames(2), {out, 1, std::nullopt, std::nullopt, false}).ok());
    EXPECT_EQ(server::testing::read_file(out / "notes.txt"), "mine");
    // "stale" is no PNG, so decoding succeeds only if the file was replaced.
    EXPECT_TRUE(server::testing::read_png(out / "frame1.png"));
}

TEST_F(BatchTest, OutputThatIsARegularFile) {
    fs::path out = tmp_.path() / "taken";
    server::testing::write_file(out, "");
    base::Status s = render_frames_to_dir(sized_frames(2), {out, 1, std::nullopt, std::nullopt, false});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "failed to create output directory " + out.native() + ": File exists (os error 17)");
}

TEST_F(BatchTest, FailedFrameKeepsFinishedFilesAndReportsTheFirstFailureInListOrder) {
    fs::path one = tmp_.path() / "one";
    // A single worker takes the frames in order: 0 to 3 are written, 4 fails and nothing later is
    // kept, so the failure waiting at 7 is not the one reported.
    base::Status s = render_frames_to_dir(sized_frames(10, {4, 7}), {one, 1, std::nullopt, std::nullopt, false});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "frame 4 failed");
    EXPECT_EQ(names_in(one), frame_names({0, 1, 2, 3}));

    // Several workers: whichever fails first, the report names the earliest listed frame.
    for (int round = 0; round < 5; ++round) {
        fs::path many = tmp_.path() / ("many" + std::to_string(round));
        // Listed backwards so that list order and number order disagree: 8 is second in the list
        // and 2 is eighth, so 8 must be reported although 2 is the smaller number. The rounds
        // repeat this because thread timing varies.
        std::vector<uint32_t> frames{9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
        s = render_frames_to_dir(sized_frames(10, {2, 8}), {many, 4, frames, std::nullopt, false});
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().message, "frame 8 failed");
    }
}

TEST_F(BatchTest, RendererFailureIsAFailedFrame) {
    // Building the scene succeeds, so the error has to come from rendering it; its message must
    // arrive unchanged, like one from the scene function.
    FrameScenes huge{1, [](uint32_t) -> base::Result<scene::Scene> { return make_scene(1e6, 10, {1, 1, 1, 1}); }};
    base::Status s = render_frames_to_dir(huge, {tmp_.path(), 1, std::nullopt, std::nullopt, false});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "invalid scene dimensions");
}

TEST_F(BatchTest, TargetResolutionLetterboxesIntoTheExactSize) {
    // The scale is the smaller of 192 / 100 and 108 / 100, so the square becomes 108 × 108. That
    // leaves (192 - 108) / 2 = 42 columns on each side: x = 5 and x = 186 fall in the bars, x = 96
    // in the scene.
    FrameScenes square{1, [](uint32_t) -> base::Result<scene::Scene> { return make_scene(100, 100, {0, 1, 0, 1}); }};
    ASSERT_TRUE(render_frames_to_dir(square, {tmp_.path(), 2, std::nullopt, Resolution{192, 108}, false}).ok());
    auto png = server::testing::read_png(tmp_.path() / "frame0.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 192u);
    EXPECT_EQ(png->height, 108u);
    using Px = std::array<uint8_t, 4>;
    EXPECT_EQ(png->at(96, 54), (Px{0, 255, 0, 255}));  // the scene, scaled to 108 × 108 and centred
    EXPECT_EQ(png->at(5, 54), (Px{0, 0, 0, 255}));     // opaque black bars left and right
    EXPECT_EQ(png->at(186, 54), (Px{0, 0, 0, 255}));
}

TEST_F(BatchTest, PngsHoldStraightAlpha) {
    FrameScenes half_red{1, [](uint32_t) -> base::Result<scene::Scene> { return make_scene(4, 4, {1, 0, 0, 0.5f}); }};
    ASSERT_TRUE(render_frames_to_dir(half_red, {tmp_.path(), 1, std::nullopt, std::nullopt, false}).ok());
    auto png = server::testing::read_png(tmp_.path() / "frame0.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->bit_depth, 8);
    EXPECT_EQ(png->color_type, 6);  // RGBA
    // Alpha 0.5 · 255 = 127.5 is rounded to 128. Red stays at 255; premultiplied pixels would have
    // about 128 there as well.
    EXPECT_EQ(png->at(2, 2), (std::array<uint8_t, 4>{255, 0, 0, 128}));
}

// Frames of different sizes, backgrounds and content, several to a worker: every file holds
// the PNG of the frame rendered on its own, with nothing left of the worker's previous frame.
TEST_F(BatchTest, WorkersReusingTheirBuffersWriteEveryFrameAsIfAlone) {
    auto frame = [](uint32_t n) {
        // Red alternates from frame to frame, and frames 0, 5 and 10 have a fully transparent
        // background, over which old pixels would show through.
        scene::Color background{n % 2 ? 0.0f : 1.0f, 0.5f, 0, n % 5 ? 1.0f : 0.0f};
        // Widths cycle through four values and heights through three, so the twelve frames all
        // differ in size: a reused buffer has to shrink as well as grow.
        scene::Scene s = make_scene(20 + 7 * (n % 4), 10 + 5 * (n % 3), background);
        // Frames 1, 4, 7 and 10 have no box, so a box left over from an earlier frame would be
        // seen in them.
        if (n % 3 != 1) {
            scene::NodeBox box;
            box.x = n;
            box.y = 2;
            box.width = 6 + n;
            box.height = 5;
            scene::Style style;
            style.fill_color = scene::Color{0, 0, 1, 0.6f};
            s.children.push_back(scene::Node{0, scene::Rect{box, style, 0}});
        }
        return s;
    };
    FrameScenes varied{12, [&](uint32_t n) -> base::Result<scene::Scene> { return frame(n); }};
    // One thread puts all twelve frames through the same worker; three threads spread them, so
    // that a worker's previous frame need not be n - 1.
    for (uint64_t threads : {1, 3}) {
        // Without a target the image size changes with each frame. With 24 × 24 it is constant,
        // but the scenes fill different parts of it.
        for (auto target : {std::optional<Resolution>{}, std::optional<Resolution>{{24, 24}}}) {
            TempDir out;
            ASSERT_TRUE(render_frames_to_dir(varied, {out.path(), threads, std::nullopt, target, false}).ok());
            for (uint32_t n = 0; n < varied.total; ++n) {
                // The reference is rendered from a freshly built scene by the matching renderer
                // call, then encoded by the same encoder, so the files can be compared byte for
                // byte rather than pixel by pixel.
                auto pixmap = target ? renderer_raster::render::render_scene_fitted(frame(n), 24, 24)
                                     : renderer_raster::render::RasterRenderer::render_scene(frame(n), 1.0f);
                ASSERT_TRUE(pixmap.ok());
                auto want = renderer_raster::png::encode_png(*pixmap);
                ASSERT_TRUE(want.ok());
                std::ifstream file(out.path() / ("frame" + std::to_string(n) + ".png"), std::ios::binary);
                std::vector<uint8_t> got{std::istreambuf_iterator<char>(file), {}};
                EXPECT_EQ(got, *want) << "frame " << n << ", " << threads << " thread(s)"
                                      << (target ? ", letterboxed" : "");
            }
        }
    }
}

TEST_F(BatchTest, TreeFilesBesideTheImages) {
    FrameScenes odd{2, [](uint32_t n) -> base::Result<scene::Scene> {
                        scene::Scene s = make_scene(64, 36.5, {1, 0, 0, 0.5f});
                        // Values that are awkward to write as JSON: a fractional height, a zoom
                        // that is NaN in frame 1 only, and a camera position large enough to need
                        // an exponent.
                        s.camera = {n == 0 ? 1.0 : std::nan(""), 32, 1e16};
                        return s;
                    }};
    ASSERT_TRUE(render_frames_to_dir(odd, {tmp_.path(), 2, std::nullopt, std::nullopt, true}).ok());
    EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"frame0.json", "frame0.png", "frame1.json", "frame1.png"}));
    // The colour is written as #rrggbbaa: alpha 0.5 becomes 128, which is 80 in hexadecimal. Whole
    // numbers keep their ".0".
    EXPECT_EQ(server::testing::read_file(tmp_.path() / "frame0.json"),
              R"({"width":64.0,"height":36.5,"fill_color":"#ff000080","camera_zoom":1.0,"camera_x":32.0,)"
              R"("camera_y":1e+16,"children":[]})");
    // JSON has no NaN, so the zoom is expected as null while the other members stay as in frame 0.
    EXPECT_EQ(server::testing::read_file(tmp_.path() / "frame1.json"),
              R"({"width":64.0,"height":36.5,"fill_color":"#ff000080","camera_zoom":null,"camera_x":32.0,)"
              R"("camera_y":1e+16,"children":[]})");
}

// ---- video -------------------------------------------------------------------------------

class VideoTest : public BatchTest {
protected:
    // The base class comes first, since the render jobs need its runtime. The old TMPDIR is copied
    // before it is overwritten, because getenv's pointer need not survive setenv.
    void SetUp() override {
        BatchTest::SetUp();
        if (const char* v = std::getenv("TMPDIR")) saved_tmpdir_ = v;
        fs::create_directory(temp_root());
        setenv("TMPDIR", temp_root().c_str(), 1);
    }
    // Runs even when a fatal assertion has ended the test early, so a test may change TMPDIR again
    // without restoring it.
    void TearDown() override {
        if (saved_tmpdir_) setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        else unsetenv("TMPDIR");
        BatchTest::TearDown();
    }
    // Separate from the outputs, which go elsewhere under tmp_, so anything found here after a
    // render is a leftover temporary directory.
    fs::path temp_root() const { return tmp_.path() / "tmp"; }
    VideoJob job(fs::path output) const { return {std::move(output), 2, std::nullopt, 24, "h264", 23}; }

    server::testing::FfmpegStub stub_;
    std::optional<std::string> saved_tmpdir_;
};

TEST_F(VideoTest, EncodesFramesFromAPrivateDirectoryAndRemovesIt) {
    fs::path out = tmp_.path() / "videos" / "deep" / "out.mp4";  // parents made before ffmpeg runs
    base::Status s = render_frames_to_video(sized_frames(12), job(out));
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(server::testing::read_file(out), "video");

    std::vector<std::string> args = stub_.recorded_lines("args");
    // Fatal because args[4] and args[11] are read below. With twelve arguments, index 11 is the
    // last one, the output file.
    ASSERT_EQ(args.size(), 12u);
    std::smatch m;
    // ffmpeg replaces %d with the frame number without padding, which matches names such as
    // frame0.png and frame11.png. The six varying characters keep each run's directory apart.
    ASSERT_TRUE(std::regex_match(args[4], m, std::regex(temp_root().native() + "/velloran-video-[A-Za-z0-9]{6}/frame%d\\.png")))
        << args[4];
    // Written beside the output and renamed over it.
    EXPECT_TRUE(std::regex_match(args[11], std::regex(out.parent_path().native() + "/\\.out\\.mp4\\.\\w{8}\\.mp4")))
        << args[11];
    // The temporary name must be gone once the render returns, leaving the final file alone in its
    // directory.
    EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"out.mp4"});
    std::vector<std::string> frames = stub_.recorded_lines("frames");
    // The stub's listing is sorted because frame_names returns text order, with frame10.png before
    // frame2.png.
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames, frame_names({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_TRUE(names_in(temp_root()).empty());
}

TEST_F(VideoTest, FailedEncodeRemovesTheTemporaryDirectory) {
    stub_.set_mode("fail10");
    base::Status s = render_frames_to_video(sized_frames(3), job(tmp_.path() / "out.mp4"));
    ASSERT_FALSE(s.ok());
    // Four lines of ffmpeg's error output, err 7 to err 10, are joined into one message with " |
    // ".
    EXPECT_EQ(s.error().message, "ffmpeg failed: err 7 | err 8 | err 9 | err 10");
    EXPECT_TRUE(names_in(temp_root()).empty());

    // Now the program cannot be started at all. By then the frames have a temporary directory,
    // which must be removed on this path too.
    stub_.remove_from_path();
    s = render_frames_to_video(sized_frames(3), job(tmp_.path() / "out.mp4"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "failed to run ffmpeg: No such file or directory (os error 2)");
    EXPECT_TRUE(names_in(temp_root()).empty());
}

TEST_F(VideoTest, FailuresBeforeTheEncodeRemoveTheTemporaryDirectoryToo) {
    // A regular file in the place of the output's parent directory makes creating that directory
    // fail.
    server::testing::write_file(tmp_.path() / "file", "");
    base::Status s = render_frames_to_video(sized_frames(3), job(tmp_.path() / "file" / "out.mp4"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message,
              "failed to create output directory " + (tmp_.path() / "file").native() + ": File exists (os error 17)");
    EXPECT_TRUE(names_in(temp_root()).empty());

    // The output path is usable this time and the failure comes from the middle frame, after the
    // temporary directory was made.
    s = render_frames_to_video(sized_frames(3, {1}), job(tmp_.path() / "out.mp4"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "frame 1 failed");
    EXPECT_TRUE(names_in(temp_root()).empty());
    // The encode test above reads its arguments from this record, so its absence covers both
    // renders so far in this test.
    EXPECT_FALSE(fs::exists(stub_.dir() / "args"));  // ffmpeg never ran

    // The last failure is the creation of the temporary directory itself, which takes its parent
    // from TMPDIR at the time of the call. TearDown puts the variable back.
    setenv("TMPDIR", (tmp_.path() / "missing").c_str(), 1);
    s = render_frames_to_video(sized_frames(3), job(tmp_.path() / "out.mp4"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "failed to create a temporary directory in " + (tmp_.path() / "missing").native() +
                                     ": No such file or directory (os error 2)");
}

// ---- PDF ---------------------------------------------------------------------------------

// "Page    2 size: 13 x 8 pts" lines of pdfinfo, as (width, height) per page.
std::vector<std::pair<int, int>> page_sizes(const fs::path& pdf) {
    // pdfinfo prints a size line for each page only when given a page range; 9999 is simply beyond
    // the last page of these documents.
    auto r = server::testing::run_program({"/usr/bin/pdfinfo", "-f", "1", "-l", "9999", pdf.native()});
    // Not fatal, since ASSERT cannot be used in a function that returns a value. After a failure
    // the caller still gets whatever sizes could be parsed.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<int, int>> sizes;
    // pdfinfo pads its columns with spaces, hence " +". Sizes may have decimals, which are rounded
    // below to whole points for comparison.
    std::regex line(R"(Page +\d+ size: +([\d.]+) x ([\d.]+) pts)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
        sizes.emplace_back(std::lround(std::stod((*it)[1])), std::lround(std::stod((*it)[2])));
    return sizes;
}

TEST_F(BatchTest, PdfPagesFollowTheSelection) {
    if (!fs::exists("/usr/bin/pdfinfo")) GTEST_SKIP() << "poppler-utils is not installed";
    fs::path out = tmp_.path() / "all.pdf";
    ASSERT_TRUE(render_frames_to_pdf(sized_frames(15), {out, std::nullopt}).ok());
    auto sizes = page_sizes(out);
    ASSERT_EQ(sizes.size(), 15u);
    EXPECT_EQ(sizes.front(), std::make_pair(10, 8));
    EXPECT_EQ(sizes.back(), std::make_pair(24, 8));

    // Unlike the image files, pages keep the order and the repeats of the list: 5, 2, 5, 30 give
    // widths 15, 12, 15, 40. Frame 30 is past the end and still rendered. The output path is the
    // same as before, so this also replaces an existing document.
    ASSERT_TRUE(render_frames_to_pdf(sized_frames(15), {out, std::vector<uint32_t>{5, 2, 5, 30}}).ok());
    EXPECT_EQ(page_sizes(out), (std::vector<std::pair<int, int>>{{15, 8}, {12, 8}, {15, 8}, {40, 8}}));
}

TEST_F(BatchTest, PdfFailuresLeaveThePreviousFile) {
    fs::path out = tmp_.path() / "out.pdf";
    // Known content that must survive all three failures below; it is compared once, at the end.
    server::testing::write_file(out, "previous");

    // The second of three frames fails: the third is never evaluated.
    std::atomic<int> built{0};
    FrameScenes counting{3, [&](uint32_t n) -> base::Result<scene::Scene> {
                             ++built;
                             if (n == 1) return base::Error("frame 1 failed");
                             return make_scene(10, 10, {1, 1, 1, 1});
                         }};
    base::Status s = render_frames_to_pdf(counting, {out, std::nullopt});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "frame 1 failed");
    EXPECT_EQ(built.load(), 2);

    // The scene function succeeds here, but the negative width makes the scene impossible to
    // render.
    FrameScenes unusable{1, [](uint32_t) -> base::Result<scene::Scene> { return make_scene(-5, 10, {1, 1, 1, 1}); }};
    s = render_frames_to_pdf(unusable, {out, std::nullopt});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "invalid scene dimensions");

    // The disk fills up while the file is written.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // A write past the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with EFBIG (27) instead.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, to 64 bytes, so an unprivileged process can raise it again
    // afterwards.
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    s = render_frames_to_pdf(sized_frames(3), {out, std::nullopt});
    // Both settings are restored before the first assertion, since a fatal one would leave the
    // test with the limit still in force for the whole process.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "failed to write " + out.native() + ": File too large (os error 27)");

    EXPECT_EQ(server::testing::read_file(out), "previous");
    // The unfinished file is written in the output's directory, so a leftover one would be listed
    // here.
    EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{"out.pdf"});
}

TEST_F(BatchTest, PdfIntoAMissingDirectory) {
    std::atomic<int> built{0};
    FrameScenes counting{2, [&](uint32_t) -> base::Result<scene::Scene> {
                             ++built;
                             return make_scene(10, 10, {1, 1, 1, 1});
                         }};
    // Unlike the frame and video renders, the PDF render does not create missing parent
    // directories.
    base::Status s = render_frames_to_pdf(counting, {tmp_.path() / "missing" / "out.pdf", std::nullopt});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "failed to create a temporary file in " + (tmp_.path() / "missing").native() +
                                     ": No such file or directory (os error 2)");
    EXPECT_EQ(built.load(), 0);  // checked before any work

    // A temporary file could be created beside this directory, but not renamed over it. The error
    // must come before the scenes are built, as the unchanged count shows.
    fs::create_directory(tmp_.path() / "a.pdf");  // a directory where the file should go
    s = render_frames_to_pdf(counting, {tmp_.path() / "a.pdf", std::nullopt});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "failed to write " + (tmp_.path() / "a.pdf").native() + ": Is a directory (os error 21)");
    EXPECT_EQ(built.load(), 0);
    // remove deletes a directory only when it is empty, so this also shows that nothing was
    // written into it. The check after it finds any temporary file left beside it.
    fs::remove(tmp_.path() / "a.pdf");
    EXPECT_TRUE(names_in(tmp_.path()).empty());
}

}  // namespace
}  // namespace server::render
