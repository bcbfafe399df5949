// render-png, render-video and render-pdf end to end: the real executable on small documents.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/support/small_disk.h"
#include "server/png_support.h"
#include "server/render/ffmpeg_stub_support.h"
#include "server/slow_frame_support.h"
#include "server/subprocess_support.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using server::testing::find_in_path;
using testing::RunOptions;
using testing::names_in;
using testing::RunResult;
using testing::TempDir;

// Runs the render commands as child processes and judges them by exit status, standard error, the
// files at the output and what is left in a temporary directory of the test's own. The fixture
// RenderCommand makes that directory and points each run at it. FfmpegStub takes the encoder's
// place where a test needs it to fail, dawdle or record its arguments. PreviousOutput fills an
// output before a run and checks it afterwards. Later tests use RunOptions to limit, unprivilege
// or interrupt a run partway, then apply the same checks.
const fs::path kFixtures = fs::path(VL_TEST_DATA_DIR) / "fixtures";
const std::string kTwoScenes = (kFixtures / "two_scenes.json").native();  // 10 + 5 frames
// Frames 0 to 4 render and frame 5 does not; PngFailingFrameKeepsFinishedFiles relies on exactly
// that split.
const std::string kFailing = (kFixtures / "fails_from_frame_5.json").native();

// A newline at the very end adds no empty line: "a\nb\n" gives two lines, and empty text gives
// none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Log lines and the closing report share standard output, so tests that want the report take the
// last line. Empty output gives an empty string, not a failure.
std::string last_line(const std::string& text) {
    auto lines = lines_of(text);
    return lines.empty() ? "" : lines.back();
}

// Sorted as text, which puts frame10.png before frame2.png, because the result is compared with a
// directory listing and not with an order of rendering. Pass each frame once: a repeated number
// would give a repeated name, which no directory has.
std::vector<std::string> pngs(std::initializer_list<uint32_t> frames) {
    std::vector<std::string> names;
    for (uint32_t n : frames) names.push_back("frame" + std::to_string(n) + ".png");
    std::sort(names.begin(), names.end());
    return names;
}

// Every run gets its own system temporary directory, so a test sees what a command leaves there.
class RenderCommand : public ::testing::Test {
protected:
    // TMPDIR has to name a directory that exists before the first command runs.
    void SetUp() override { fs::create_directory(temp_root()); }

    // The options are taken by value, so the three variables set here do not reach the caller's
    // copy. They replace entries of the same name; other entries, such as those from a stub's
    // env(), stay.
    RunResult velloran(const std::vector<std::string>& args, RunOptions options = {}) {
        options.env["TMPDIR"] = temp_root().native();
        options.env["NO_COLOR"] = "1";
        // Tests look for log lines such as "server::render: wrote", and some interrupts wait for
        // one, so the level must not be raised above info.
        options.env["VELLORAN_LOG"] = "info";
        return testing::run_velloran(args, options);
    }
    // Lies inside tmp_, so a listing of the test's whole directory also shows "tmp".
    fs::path temp_root() const { return tmp_.path() / "tmp"; }
    // Only forms the path. Whether something exists there is up to the test, and several tests
    // depend on it not existing.
    fs::path out(const char* name) const { return tmp_.path() / name; }

    // GoogleTest builds a new fixture object for each test, so no test sees another's files.
    TempDir tmp_;
};

// ---- render-png ----------------------------------------------------------------------------

TEST_F(RenderCommand, PngFrameNamesAndCounts) {
    struct Case {
        std::vector<std::string> extra;
        std::vector<std::string> files;
        // Frames rendered, repeats included: "3,1,3" counts three but leaves two files.
        int count;
    };
    // The last case also shows that repeated --frames options add up: 14 and then 0 give both
    // frames.
    const Case cases[] = {
        {{}, pngs({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), 15},
        {{"--frames", "3,1,3"}, pngs({1, 3}), 3},
        {{"--frames", "100", "--threads", "0"}, pngs({100}), 1},  // past the end: the last scene
        {{"--threads", "3", "--frames", "14", "--frames", "0"}, pngs({0, 14}), 2},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Neither the numbered directory nor the one inside it exists yet, so the command has to
        // make both levels. The number keeps the cases apart, and the images are read back by it
        // below.
        fs::path dir = tmp_.path() / std::to_string(i++) / "nested";
        std::vector<std::string> args{"render-png", kTwoScenes, dir.native()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = velloran(args);
        SCOPED_TRACE(r.err);
        ASSERT_EQ(r.status, 0);
        // Log lines go to standard output; standard error stays empty on success.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(names_in(dir), c.files);
        // The newline belongs to the search: without it a count of 1 would also be found in
        // count=15.
        EXPECT_NE(r.out.find("server::render: rendering frames count=" + std::to_string(c.count) + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(last_line(r.out), "rendered " + std::to_string(c.count) + " frame(s) to " + dir.native());
    }
    // The border between the scenes: frame 9 is the last of the ten 64 by 36 frames, frame 10 the
    // first of the 32 by 32 ones, and frame 100, past the end, takes the size of the last scene.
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
    // With straight alpha the red stays at 255 beside an alpha of 128. Premultiplied pixels would
    // read 128, 0, 0, 128.
    EXPECT_EQ(png->at(60, 2), (std::array<uint8_t, 4>{255, 0, 0, 128}));  // the half-red background
    EXPECT_EQ(png->at(12, 10), (std::array<uint8_t, 4>{0, 0, 255, 255}));  // the blue rectangle

    // The scale is the smaller of the two ratios. 64 by 36 grows by 30 both ways and fills the
    // frame. 32 by 32 grows by 33.75 to 1080 by 1080, which leaves (1920 - 1080) / 2 = 420 columns
    // on each side, so the probes at 100 and 1820 lie in the bars and the one at 960 in the scene.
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
    // A scene that fills the frame keeps its half-transparent background; only bars are opaque
    // black.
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
    // All that comes before the children is compared as text, so the order of the fields and the
    // way numbers are written, 64.0 and not 64, are part of what is checked.
    EXPECT_EQ(tree.substr(0, tree.find(",\"children\":")),
              R"({"width":64.0,"height":36.0,"fill_color":"#ff000080","camera_zoom":1.0,"camera_x":32.0,)"
              R"("camera_y":18.0)");
    EXPECT_NE(tree.find(R"("kind":"rect")"), std::string::npos) << tree;
    EXPECT_NE(tree.find(R"("height":20.0)"), std::string::npos) << tree;  // the keyframed height at its end
    // The file ends with the closing brace: it is not cut short, and no newline follows.
    EXPECT_EQ(tree.back(), '}');
    // Each tree file is written after its image: two events per frame.
    std::regex wrote(R"(server::render: wrote (\S+) frame=(\d+))");
    // Each event becomes a name like frame9.png@9. They are sorted before the comparison because
    // several threads may finish their frames in any order.
    std::vector<std::string> written;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), wrote), end; it != end; ++it)
        written.push_back(fs::path((*it)[1].str()).filename().native() + "@" + (*it)[2].str());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"frame12.json@12", "frame12.png@12", "frame9.json@9",
                                                 "frame9.png@9"}));
}

TEST_F(RenderCommand, PngFailingFrameKeepsFinishedFiles) {
    // One thread takes the frames in order, so exactly those before the failing one are on disk.
    // With more threads a later or earlier set could be.
    RunResult r = velloran({"render-png", kFailing, out("broken").native(), "--threads", "1"});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 tests whether the text starts with the prefix.
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    // The first newline is also the last character, so the report is a single line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("99"), std::string::npos) << r.err;  // names the missing node
    EXPECT_EQ(names_in(out("broken")), pngs({0, 1, 2, 3, 4}));
    // The closing report belongs to a complete run; a partial one must not claim it.
    EXPECT_EQ(r.out.find("rendered "), std::string::npos) << r.out;

    // On all processors the finished frames vary, but the report is the same.
    RunResult all = velloran({"render-png", kFailing, out("broken-all").native()});
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.err, r.err);
}

// The path is taken by an empty file, so making the output directory fails and the run ends with
// the system's own error text and number.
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
    // The stub is found in the path but fails when probed, which has to give the same message as
    // having no ffmpeg at all, the second half of this test.
    stub.set_probe_status(1);
    RunOptions options;
    options.env = stub.env();
    RunResult r = velloran({"render-video", kTwoScenes, out("v.mp4").native()}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: ffmpeg is not installed or not in PATH\n");
    // No temporary directory for frames was made, so the probe comes before rendering.
    EXPECT_TRUE(names_in(temp_root()).empty());
    // The stub writes its args file when it is run to encode, not when it is probed.
    EXPECT_FALSE(fs::exists(stub.dir() / "args"));

    stub.remove_from_path();
    // The environment has to be taken again: the copy in options still has the stub in its path.
    options.env = stub.env();
    r = velloran({"render-video", kTwoScenes, out("v.mp4").native()}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: ffmpeg is not installed or not in PATH\n");
    EXPECT_TRUE(names_in(temp_root()).empty());
    EXPECT_FALSE(fs::exists(out("v.mp4")));
}

// The options are chosen to show up in the recorded command line, which is then checked piece by
// piece.
TEST_F(RenderCommand, VideoFailedEncodeRemovesTheTemporaryDirectory) {
    testing::FfmpegStub stub;
    stub.set_mode("fail10");
    RunOptions options;
    options.env = stub.env();
    RunResult r = velloran({"render-video", kTwoScenes, out("v.mp4").native(), "--fps", "30", "--codec", "vp9",
                            "--crf", "0", "--target-resolution", "64x36"},
                           options);
    EXPECT_EQ(r.status, 1);
    // Of the ten lines this stub mode prints, the message keeps the last four and joins them with
    // bars.
    EXPECT_EQ(r.err, "error: ffmpeg failed: err 7 | err 8 | err 9 | err 10\n");
    EXPECT_TRUE(names_in(temp_root()).empty());

    std::vector<std::string> args = stub.recorded_lines("args");
    // Asserted before the indexing below: four leading arguments, the input pattern, six for the
    // codec and the output make 12.
    ASSERT_EQ(args.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"-y", "-framerate", "30", "-i"}));
    EXPECT_TRUE(std::regex_match(args[4], std::regex(temp_root().native() + "/velloran-video-\\w{6}/frame%d\\.png")))
        << args[4];
    // libvpx-vp9 treats -crf as constant quality only when the bitrate is set to 0, so the two
    // options belong together.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end() - 1),
              (std::vector<std::string>{"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "0"}));
    // The encoder writes to a hidden file beside the output, not to the output itself. That name
    // still ends in .mp4 because ffmpeg picks the container by the extension.
    EXPECT_TRUE(std::regex_match(args[11], std::regex(tmp_.path().native() + "/\\.v\\.mp4\\.\\w{8}\\.mp4"))) << args[11];
    EXPECT_FALSE(fs::exists(args[11]));
    EXPECT_FALSE(fs::exists(out("v.mp4")));
    // The frame directory has been removed by now, so its contents are known only from what the
    // stub recorded while it ran.
    std::vector<std::string> frames = stub.recorded_lines("frames");
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames, pngs({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    // The frames were rendered (and said so) before ffmpeg ran.
    EXPECT_NE(r.out.find("rendered 15 frame(s) to " + temp_root().native() + "/velloran-video-"), std::string::npos)
        << r.out;
}

TEST_F(RenderCommand, VideoWithTheRealFfmpeg) {
    std::string ffprobe = find_in_path("ffprobe");
    // Both programs are needed: one to encode, the other to read the result back.
    if (find_in_path("ffmpeg").empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    fs::path video = out("videos") / "clip.mp4";  // the missing directory is made
    // The scenes have different sizes, but a video has one, so the target resolution brings both
    // to 64 by 36.
    RunResult r = velloran({"render-video", kTwoScenes, video.native(), "--target-resolution", "64x36"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_line(r.out), "video written to " + video.native());
    EXPECT_TRUE(names_in(temp_root()).empty());

    // With -count_frames ffprobe decodes the stream and counts what it gets, so nb_read_frames
    // does not rest on what the container's header claims.
    RunResult probe = testing::run_program({ffprobe, "-v", "error", "-count_frames", "-select_streams", "v:0",
                                            "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                                            "default=nw=1", video.native()});
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(lines_of(probe.out),
              (std::vector<std::string>{"codec_name=h264", "width=64", "height=36", "nb_read_frames=15"}));
}

// ---- render-pdf ----------------------------------------------------------------------------

std::vector<std::pair<long, long>> page_sizes(const fs::path& pdf) {
    // Given a page range, pdfinfo prints the size of each page in it; otherwise it prints only the
    // first page's. The end may lie past the last page.
    RunResult r = testing::run_program({"/usr/bin/pdfinfo", "-f", "1", "-l", "9999", pdf.native()});
    // Not an ASSERT, which can only be used in functions that return void. If pdfinfo fails, the
    // list comes back empty and the caller's comparison fails too.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<long, long>> sizes;
    // Matches lines such as "Page    1 size: 64 x 36 pts". Sizes may have decimals, so they are
    // rounded to whole points before they are compared.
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
    // Asserted because the next lines index pages 9 and 10, on either side of the border between
    // the scenes.
    ASSERT_EQ(sizes.size(), 15u);
    EXPECT_EQ(sizes[9], std::make_pair(64L, 36L));
    EXPECT_EQ(sizes[10], std::make_pair(32L, 32L));

    // Unlike PNG files, which are named by frame, pages keep the order asked for and its repeats:
    // 12, 2, 12 gives three pages, sized 32, 64 and 32 wide.
    r = velloran({"render-pdf", kTwoScenes, out("all.pdf").native(), "--frames", "12,2,12"});  // replaces it
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_line(r.out), "rendered 3 frame(s) to PDF at " + out("all.pdf").native());
    EXPECT_EQ(page_sizes(out("all.pdf")), (std::vector<std::pair<long, long>>{{32, 32}, {64, 36}, {32, 32}}));
}

TEST_F(RenderCommand, PdfFailuresLeaveThePreviousFile) {
    RunResult r = velloran({"render-pdf", kTwoScenes, (out("missing") / "out.pdf").native()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: failed to create a temporary file in " + out("missing").native() +
                         ": No such file or directory (os error 2)\n");
    // render-pdf does not make a missing parent directory, whereas render-video does.
    EXPECT_FALSE(fs::exists(out("missing")));

    testing::write_file(out("keep.pdf"), "previous bytes");
    // Frame 1 can be drawn and frame 6 cannot, so the selection mixes good frames with one that
    // fails, and the earlier file must outlast that.
    r = velloran({"render-pdf", kFailing, out("keep.pdf").native(), "--frames", "1,6,2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u);
    EXPECT_EQ(testing::read_file(out("keep.pdf")), "previous bytes");

    // The disk fills up while the PDF is written.
    RunOptions options;
    // A limit of 100 bytes on the size of a file makes writes fail partway, as a full disk would,
    // but with "File too large". By default the system ends a process that exceeds it with a
    // signal, so the exit status of 1 also shows that the command handles this itself.
    options.file_size_limit = 100;
    r = velloran({"render-pdf", kTwoScenes, out("keep.pdf").native()}, options);
    EXPECT_EQ(r.status, 1);
    // The message names the output the user gave, not the temporary file the bytes went to.
    EXPECT_EQ(r.err, "error: failed to write " + out("keep.pdf").native() + ": File too large (os error 27)\n");
    EXPECT_EQ(testing::read_file(out("keep.pdf")), "previous bytes");
    // Lists the test's whole directory: the earlier PDF and the fixture's tmp, and no hidden
    // temporary file beside them.
    EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"keep.pdf", "tmp"}));
}

// ---- full disks, refused directories, interrupts, memory limits -----------------------------

// A document too long to ever finish (4e9 frames), for runs that are interrupted or fail early.
const char* const kEndless = R"({"version": 1, "scenes": [{"name": "long", "width": 64, "height": 36,
  "background": "#ff000080", "frames": 4000000000, "children": [0], "nodes": [{"kind": "rect", "x": 8,
  "y": 8, "w": 16, "h": {"k": [[0, 4], [90, 20, "linear"]]}, "fill": "#0000ff"}]}]})";

// The commands give the temporary files beside an output a name that starts with a dot. Tests use
// this both to see that writing has begun and to see that nothing was left.
bool has_hidden_file(const fs::path& dir) {
    for (const std::string& name : names_in(dir))
        if (name[0] == '.') return true;
    return false;
}

// What a previous run left at an output: one video or PDF file, or ten frames in a directory.
struct PreviousOutput {
    // Also loosens the check in expect_intact(): a frame may have been replaced by a finished new
    // one, whereas a video or a PDF must be the old one.
    bool frames = false;
    fs::path dir;  // the output's directory (the frames directory itself for frames)
    std::vector<fs::path> files;

    // For v/out.mp4 the directory is v; for frames it is the output itself. The files are written
    // before the run, so build this before taking away permissions on the directory.
    PreviousOutput(const fs::path& output, bool frames_dir) : frames(frames_dir) {
        dir = frames ? output : output.parent_path();
        fs::create_directories(dir);
        if (frames) {
            for (int n = 0; n < 10; ++n) files.push_back(dir / ("frame" + std::to_string(n) + ".png"));
        } else {
            files.push_back(output);
        }
        for (const fs::path& p : files) {
            testing::write_file(p, content(p));
            // Anyone may write the files themselves, so when a run as another user is refused, it
            // is the directory that refuses.
            chmod(p.c_str(), 0666);
        }
    }
    // Derived from the name alone, so expect_intact() can work it out again without storing it,
    // and files whose contents were swapped would be noticed.
    static std::string content(const fs::path& p) { return "previous " + p.filename().native(); }

    // Every file is the previous one or, for frames, a whole new image; no temporary file is left.
    void expect_intact() const {
        for (const fs::path& p : files) {
            std::string now = testing::read_file(p);
            // The PNG is decoded only when the old text is gone, and a truncated image does not
            // pass. Only the ten files made here are looked at; frames a run added beyond them are
            // not.
            bool whole = now == content(p) || (frames && testing::read_png(p));
            EXPECT_TRUE(whole) << p << " holds " << now.size() << " bytes";
        }
        EXPECT_FALSE(has_hidden_file(dir)) << dir;
    }
};

TEST_F(RenderCommand, OutputWriteFailuresKeepThePreviousOutput) {
    struct Case {
        const char* name;
        std::string command;     // render-png, render-video or render-pdf
        const char* output;      // below the test's directory: the file, or the frames directory
        std::string stub_mode;   // for render-video
        std::optional<uint64_t> file_size_limit;  // a full disk
        bool refusing_directory;                  // the output's directory refuses new files
        std::string message;     // the expected standard error, with {dir} for the output's directory
    };
    // An empty limit leaves the file size free. The limit of 60 bytes cannot hold any PNG: the
    // signature takes 8, the header chunk 25, the framing of the data chunk 12 and the end chunk
    // 12, which makes 57 before the compressed data, itself at least 6 bytes.
    const Case cases[] = {
        {"encoder exits 0 after a failed trailer", "render-video", "v/out.mp4", "trailer", {}, false,
         "error: ffmpeg failed: Error writing trailer of {dir}/out.mp4: No space left on device"},
        {"encoder exits 0 without output", "render-video", "v/out.mp4", "empty", {}, false,
         "error: ffmpeg failed: no video was written to {dir}/out.mp4\n"},
        {"disk full while the PDF is written", "render-pdf", "p/out.pdf", "", 100, false,
         "error: failed to write {dir}/out.pdf: File too large (os error 27)\n"},
        {"disk full while a frame is written", "render-png", "frames", "", 60, false,
         "error: failed to write {dir}/frame"},
        {"video directory refuses the temporary file", "render-video", "rv/out.mp4", "ok", {}, true,
         "error: failed to create a temporary file in {dir}: Permission denied (os error 13)\n"},
        {"frames directory refuses the temporary file", "render-png", "rf", "", {}, true,
         "error: failed to create a temporary file in {dir}: Permission denied (os error 13)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stub for each case, so that an args file from an earlier case cannot be taken for
        // this one's.
        testing::FfmpegStub stub;
        // The cases for PNG and PDF name no mode; they get "ok".
        stub.set_mode(c.stub_mode.empty() ? "ok" : c.stub_mode);
        fs::path output = tmp_.path() / c.output;
        PreviousOutput previous(output, c.command == "render-png");
        const fs::path& dir = previous.dir;
        RunOptions options;
        options.env = stub.env();
        options.file_size_limit = c.file_size_limit;
        if (c.refusing_directory) {
            chmod(dir.c_str(), 0555);
            // Root is not held back by permission bits, so the command has to run as another user
            // for 0555 to refuse anything.
            options.as_nobody = true;
            // What nobody needs besides: the stub, a temporary directory and the document.
            chmod(stub.dir().c_str(), 0755);
            fs::permissions(temp_root(), fs::perms::all);
            chmod(tmp_.path().c_str(), 0755);
        }
        std::vector<std::string> args{c.command, kTwoScenes, output.native()};
        if (c.command == "render-video") args.insert(args.end(), {"--target-resolution", "64x36"});
        RunResult r = velloran(args, options);
        // Given back straight after the run, ahead of the checks, so that the directory can be
        // cleared away whatever they find.
        chmod(dir.c_str(), 0755);

        EXPECT_EQ(r.status, 1) << r.out;
        // The command ended by itself; a signal for exceeding the file size limit would show here.
        EXPECT_EQ(r.signal, 0);
        std::string expected = std::regex_replace(c.message, std::regex("\\{dir\\}"), dir.native());
        // Only a prefix as long as the expected text is compared. That lets the case for a frame
        // stop at "frame": on several threads it is not fixed which frame fails first. Messages
        // that end in a newline are thereby checked to the end of their line.
        EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
        previous.expect_intact();
        EXPECT_TRUE(names_in(temp_root()).empty());
        if (c.refusing_directory) {
            EXPECT_FALSE(fs::exists(stub.dir() / "args"));  // failed before rendering
        }
    }
}

// A real ffmpeg on a real full disk: it reports the failed trailer but exits 0.
TEST_F(RenderCommand, VideoOnAFullDiskWithTheRealFfmpeg) {
    if (find_in_path("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    // 12 KiB hold the short earlier file but not a video of this size and quality. Only the output
    // lies on this disk; the frames go to the temporary directory, which is outside it, so it is
    // the encoder that runs out of room.
    test_support::SmallDisk small(tmp_.path() / "disk", "size=12k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.why();
    const fs::path& disk = small.root();
    testing::write_file(disk / "clip.mp4", "previous video");

    RunResult r = velloran({"render-video", kTwoScenes, (disk / "clip.mp4").native(), "--target-resolution",
                            "1280x720", "--crf", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error: ffmpeg failed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    // Exit status 0 from the encoder must not be reported as success.
    EXPECT_EQ(r.out.find("video written"), std::string::npos);
    EXPECT_EQ(testing::read_file(disk / "clip.mp4"), "previous video");
    // The encoder's partial file is removed too, which also gives the small disk its room back.
    EXPECT_EQ(names_in(disk), std::vector<std::string>{"clip.mp4"});
    EXPECT_TRUE(names_in(temp_root()).empty());
}

// Signal 0 delivers nothing and only asks whether the process exists. The errno check matters
// because kill also fails with EPERM for a live process of another user. An ended process that
// nobody has waited for still exists, so this holds only once the encoder has been reaped.
bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(RenderCommand, InterruptsCleanUpAndKeepThePreviousOutput) {
    testing::write_file(out("endless.json"), kEndless);
    const std::string endless = out("endless.json").native();
    struct Case {
        const char* name;
        std::vector<std::string> args;  // {out} is replaced by the output
        const char* output;             // the file, or the frames directory
        std::string stub_mode;
        int signal;
        // What has to be seen before the signal is sent: a log line for a written frame, the pid
        // file of the stub, or a hidden file in the output's directory.
        enum { FirstFrame, EncoderStarted, TemporaryFile } when;
    };
    // Cases interrupted while rendering use the endless document, so rendering cannot finish
    // before the signal. Those interrupted while encoding need one that does finish, and a slow
    // stub that is still running when the signal comes.
    const Case cases[] = {
        {"png while rendering", {"render-png", endless, "{out}", "--threads", "1", "--target-resolution", "640x360"},
         "frames", "ok", SIGINT, Case::FirstFrame},
        {"png, terminated", {"render-png", endless, "{out}", "--target-resolution", "640x360"}, "frames", "ok",
         SIGTERM, Case::FirstFrame},
        {"video while rendering", {"render-video", endless, "{out}", "--threads", "1"}, "v/out.mp4", "ok", SIGINT,
         Case::FirstFrame},
        {"video while encoding", {"render-video", kTwoScenes, "{out}"}, "v/out.mp4", "slow", SIGINT,
         Case::EncoderStarted},
        {"video while encoding, terminated", {"render-video", kTwoScenes, "{out}"}, "v/out.mp4", "slow", SIGTERM,
         Case::EncoderStarted},
        {"pdf while rendering", {"render-pdf", endless, "{out}"}, "p/out.pdf", "ok", SIGINT, Case::TemporaryFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FfmpegStub stub;
        stub.set_mode(c.stub_mode);
        bool frames = c.args[0] == "render-png";
        fs::path output = tmp_.path() / c.output;
        // The earlier output is in place before the run starts, so whatever the interrupted
        // command did to it shows afterwards.
        PreviousOutput previous(output, frames);
        const fs::path& dir = previous.dir;

        RunOptions options;
        options.env = stub.env();
        // The stub writes this file once it is running, which is how the test knows that encoding
        // has begun.
        fs::path pid_file = stub.dir() / "pid";
        options.interrupt = RunOptions::Interrupt{c.signal, [&](const std::string& so_far) {
                                                      switch (c.when) {
                                                      case Case::FirstFrame:
                                                          return so_far.find("server::render: wrote ") != std::string::npos;
                                                      case Case::EncoderStarted: return fs::exists(pid_file);
                                                      // The PDF case waits for the staged file beside the
                                                      // output, where the batch renderers would have
                                                      // logged a frame.
                                                      case Case::TemporaryFile: return has_hidden_file(dir);
                                                      }
                                                      return false;
                                                  }};
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "{out}") a = output.native();
        RunResult r = velloran(args, options);

        EXPECT_EQ(r.signal, 0);
        // The shell's convention for a signal, returned as an ordinary exit status: 130 for SIGINT
        // and 143 for SIGTERM. The check above shows that the process was not itself ended by the
        // signal.
        EXPECT_EQ(r.status, 128 + c.signal) << r.err;
        EXPECT_EQ(r.err, "error: interrupted\n");
        previous.expect_intact();
        EXPECT_TRUE(names_in(temp_root()).empty());
        if (c.when == Case::EncoderStarted) {
            std::vector<std::string> pid = stub.recorded_lines("pid");
            // Asserted before the first line is turned into a number.
            ASSERT_EQ(pid.size(), 1u);
            // Ending the command is not enough: it has to stop its child and wait for it first.
            EXPECT_TRUE(process_gone(std::stoi(pid[0]))) << "the encoder outlived the command";
        } else if (!frames) {
            EXPECT_FALSE(fs::exists(stub.dir() / "args"));  // the encoder never started
        }
    }
}

// A folder that takes no new file (immutable) holding the PDF of an earlier run: the new PDF is
// staged in the temporary directory, so an interrupt while it is being written leaves the earlier
// PDF byte for byte and nothing behind, there or in the temporary directory.
TEST_F(RenderCommand, AnInterruptedPdfInAFolderThatTakesNoNewFileKeepsTheEarlierOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    test_support::SmallDisk disk(tmp_.path() / "disk", "size=64m");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs: " << disk.why();
    const fs::path folder = disk.root() / "locked";
    fs::create_directory(folder);
    const fs::path pdf = folder / "out.pdf";
    // The PDF has to be made before the folder is locked, since afterwards no file can be created
    // there.
    ASSERT_EQ(velloran({"render-pdf", kTwoScenes, pdf.native()}).status, 0);
    const std::string earlier = testing::read_file(pdf);
    // An immutable directory takes no new, renamed or removed entries, even from root, but a file
    // already in it can still be written. That leaves staging elsewhere and copying over as the
    // way to replace the PDF.
    if (!disk.lock(folder)) GTEST_SKIP() << "no immutable directories here: " << std::strerror(errno);
    testing::write_file(out("endless.json"), kEndless);

    // Interrupted once the new PDF has bytes: in the temporary directory, or over the earlier one
    // itself, should they ever go there.
    bool staged_bytes = false;
    RunOptions options;
    // The document never finishes, so if the condition below is never met, this is what ends the
    // run.
    options.kill_after = std::chrono::seconds(120);
    options.interrupt = RunOptions::Interrupt{SIGINT, [&](const std::string&) {
                                                  std::error_code ec;
                                                  // The command makes and removes files while this
                                                  // walks the directory. The error_code forms let a
                                                  // vanished entry end the walk quietly where the
                                                  // others would throw; the next call starts afresh.
                                                  for (fs::recursive_directory_iterator it(temp_root(), ec), end;
                                                       !ec && it != end; it.increment(ec))
                                                      if (it->is_regular_file(ec) && it->file_size(ec) > 0 && !ec)
                                                          staged_bytes = true;
                                                  // staged_bytes stays set once bytes were seen. If
                                                  // the earlier PDF changes first, the interrupt is
                                                  // still sent, and the check of staged_bytes below
                                                  // then says what went wrong.
                                                  return staged_bytes || testing::read_file(pdf) != earlier;
                                              }};
    RunResult r = velloran({"render-pdf", out("endless.json").native(), pdf.native()}, options);

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_EQ(r.err, "error: interrupted\n");
    EXPECT_TRUE(staged_bytes) << "the new PDF was not staged";
    const std::string now = testing::read_file(pdf);
    // Compared as a bool so that a failure prints the two sizes and not the bytes of both PDFs.
    EXPECT_TRUE(now == earlier) << "the earlier PDF of " << earlier.size() << " bytes now holds " << now.size();
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.pdf"});
    EXPECT_TRUE(names_in(temp_root()).empty());
}

// A worker deep in one frame cannot be stopped: the first interrupt still ends the command within
// seconds, with everything it made removed and the previous output as it was; a second signal
// changes nothing of that.
TEST_F(RenderCommand, AnInterruptDuringAFrameThatTakesMinutesEndsTheCommandAtOnce) {
    // Two kinds of slow frame: one spends its time on paths, the other inside the SVG library,
    // where the command's own code has no say until the call returns.
    testing::write_file(out("slow.json"), testing::slow_path_document(3));
    testing::write_file(out("slow.svg"), testing::slow_svg());
    testing::write_file(out("slow_svg.json"),
                        R"({"version": 1, "scenes": [{"name": "s", "width": 640, "height": 360, "frames": 2,)"
                        R"( "background": "#ffffff", "children": [0], "nodes": [{"kind": "image", "file": ")" +
                            out("slow.svg").native() + R"(", "w": 640, "h": 360}]}]})");
    const std::string path_doc = out("slow.json").native(), svg_doc = out("slow_svg.json").native();
    struct Case {
        const char* name;
        std::vector<std::string> args;  // {out} is replaced by the output
        const char* output;             // the file, or the frames directory
        int signal;
        // Sends the signal again 300 milliseconds after the first, while the command may still be
        // cleaning up.
        bool twice = false;
    };
    const Case cases[] = {
        {"png", {"render-png", path_doc, "{out}"}, "frames", SIGINT},
        {"png, interrupted twice", {"render-png", path_doc, "{out}", "--threads", "1"}, "frames", SIGINT, true},
        {"video", {"render-video", path_doc, "{out}"}, "v/out.mp4", SIGTERM},
        {"pdf, in the SVG library", {"render-pdf", svg_doc, "{out}"}, "p/out.pdf", SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FfmpegStub stub;
        fs::path output = tmp_.path() / c.output;
        PreviousOutput previous(output, c.args[0] == "render-png");
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "{out}") a = output.native();

        RunOptions options;
        options.env = stub.env();
        options.kill_after = std::chrono::seconds(120);  // the frame alone would take minutes
        // A second after rendering began (the batch renderers log it, the PDF writer has made its
        // temporary file), when every worker is inside its frame: an interrupt that comes before
        // a frame starts stops the batch there.
        const fs::path& dir = previous.dir;
        // Empty until rendering is seen to have begun, then set once. It is declared outside the
        // callback because it has to last from one call to the next.
        std::optional<std::chrono::steady_clock::time_point> began;
        options.interrupt = RunOptions::Interrupt{
            c.signal,
            [&](const std::string& so_far) {
                // The first sign of either kind starts the clock; later calls leave it alone, or
                // the second would never be over.
                if (!began && (so_far.find("rendering frames") != std::string::npos || has_hidden_file(dir)))
                    began = std::chrono::steady_clock::now();
                // False until a full second has passed since the start was seen, so the signal
                // does not land before the workers are inside their frames.
                return began && std::chrono::steady_clock::now() - *began > std::chrono::seconds(1);
            },
            c.twice ? std::optional(std::chrono::milliseconds(300)) : std::nullopt};
        RunResult r = velloran(args, options);

        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 128 + c.signal) << r.err;
        EXPECT_EQ(r.err, "error: interrupted\n");
        // Asserted because the next line dereferences it; it has a value only if the interrupt was
        // sent.
        ASSERT_TRUE(r.after_interrupt);
        // Generous for a loaded machine, yet far below the minutes the frame takes, so a command
        // that waits for its worker fails here.
        EXPECT_LT(*r.after_interrupt, std::chrono::seconds(30));
        previous.expect_intact();
        EXPECT_TRUE(names_in(temp_root()).empty());
        EXPECT_FALSE(fs::exists(stub.dir() / "args"));  // the encoder never started
    }
}

// Under a memory limit the run fails with a message that says what ran out, never an abort.
// Address-space limits cannot work with AddressSanitizer, which reserves terabytes up front.
TEST_F(RenderCommand, MemoryLimitsEndTheRunCleanly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#endif
    testing::write_file(out("endless.json"), kEndless);
    struct Case {
        std::vector<std::string> args;
        // In bytes: uint64_t(700) << 20 is 700 MiB. The pixel map of 16000 by 16000 pixels at 4
        // bytes each needs about 977 MiB. In the second case 1536 MiB shared by 4000 threads
        // leaves less than 400 KiB for each. The cast comes first so that the shift is done in 64
        // bits.
        uint64_t limit;
        std::string message;
    };
    // The second case uses the endless document, but its threads fail to start, so it ends all the
    // same.
    const Case cases[] = {
        // A 1 GiB pixel map that cannot be had.
        {{"render-png", kTwoScenes, out("big").native(), "--frames", "3", "--target-resolution", "16000x16000"},
         uint64_t(700) << 20, "error: out of memory rendering frame 3\n"},
        // Threads whose stacks do not fit.
        {{"render-png", out("endless.json").native(), out("threads").native(), "--threads", "4000"},
         uint64_t(1536) << 20, "error: failed to start render threads: Resource temporarily unavailable (os error 11)\n"},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.address_space_limit = c.limit;
        RunResult r = velloran(c.args, options);
        // An uncaught allocation failure would abort the process, and that would show as a signal
        // here.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
    }
}

// 1080p frames of many translucent gradient shapes, on eight threads, under limits from tight to
// loose: memory runs out at a different place in each run (threads, frames, and inside cairo,
// whose own out-of-memory paths can crash). Every run fails with what ran out, or succeeds.
TEST_F(RenderCommand, RendersUnderAddressSpaceLimitsNeverCrash) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#endif
    std::string nodes, children;
    for (int i = 0; i < 400; ++i) {
        // The comma operator makes one statement of the two appends, so both depend on the if and
        // the first shape gets no separator in either list.
        if (i) nodes += ",", children += ",";
        children += std::to_string(i);
        // Doubled braces come out as single ones; only the empty pairs are filled. Shape 1 is a
        // rect that moves from x 37 to x 53 at y 29 and is 31 by 31. The remainders spread the
        // shapes over the frame and keep widths within 30 to 139 and heights within 30 to 126.
        nodes += fmt::format(
            R"({{"kind": "{}", "x": {{"k": [[0, {}], [15, {}, "in_out"]]}}, "y": {}, "w": {}, "h": {}, "radius": 9,)"
            R"( "rotation": {{"k": [[0, 0], [15, 90, "linear"]]}}, "fill": ["gradient", [[0, "#ff004d"], [1, "#29adff"]], 45],)"
            R"( "stroke": "#1d2b53", "stroke_width": 2, "alpha": 0.9}})",
            i % 2 ? "rect" : "ellipse", (i * 37) % 1800, (i * 53) % 1800, (i * 29) % 1000, 30 + i % 110, 30 + i % 97);
    }
    testing::write_file(out("shapes.json"),
                        R"({"version": 1, "scenes": [{"name": "s", "width": 1920, "height": 1080, "frames": 16,)"
                        R"( "background": "#f4f1ea", "children": [)" + children + R"(], "nodes": [)" + nodes + "]}]}");
    // The whole of standard error has to match. The dot does not match a newline, so extra lines,
    // such as a message from a library on its way down, are not accepted. The frame number is
    // optional because memory can run out outside a frame as well.
    const std::regex clean_failure(
        "Failed building the Runtime: .*\n|"
        "error: (out of memory( rendering frame [0-9]+)?|failed to start (render threads|a thread): .*)\n");
    // From 190 to 850 MiB in steps of 30, which makes 23 runs.
    for (uint64_t mib = 190; mib <= 860; mib += 30) {
        SCOPED_TRACE(mib);
        RunOptions options;
        options.address_space_limit = mib << 20;
        // All runs write to the same directory, and its files are not looked at: only the way each
        // run ends matters here.
        RunResult r = velloran({"render-png", out("shapes.json").native(), out("frames").native(), "--threads", "8",
                                "--frames", "0,3,6,9,12,15"},
                               options);
        // The check this test is for. No limit is tied to success or failure, because where memory
        // runs out differs between machines and runs.
        EXPECT_EQ(r.signal, 0) << r.err;
        if (r.status != 0) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(std::regex_match(r.err, clean_failure)) << r.err;
        }
    }
}

TEST_F(RenderCommand, OversizedInputFailsAtOnce) {
    // /dev/zero never ends and reports no size, so the limit has to be applied to the bytes read
    // and not to a size asked for beforehand. It is 256 MiB.
    RunResult r = velloran({"render-png", "/dev/zero", out("zero").native()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: failed to read /dev/zero: larger than the limit of 268435456 bytes\n");
    // The document is read before the output directory is made, so a refused input leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(out("zero")));
}

// A directory the user cannot write to holding an output file they can: the new PDF is staged
// in the temporary directory and copied over the file.
TEST_F(RenderCommand, PdfIntoAWritableFileOfAReadOnlyDirectory) {
    // The command runs as another user, who must be able to pass through the test's directory and
    // create files in the temporary one. Without the second, staging would fail as well.
    chmod(tmp_.path().c_str(), 0755);
    chmod(temp_root().c_str(), 0777);
    fs::create_directory(out("ro"));
    testing::write_file(out("ro") / "out.pdf", "previous bytes");
    // Writing needs permission on the file alone. Creating a file beside it or renaming one over
    // it needs the directory, which the next line takes away.
    chmod((out("ro") / "out.pdf").c_str(), 0666);
    chmod(out("ro").c_str(), 0555);
    RunOptions options;
    options.as_nobody = true;
    RunResult r = velloran({"render-pdf", kTwoScenes, (out("ro") / "out.pdf").native()}, options);
    // Writable again before the assertion, which may leave the test early, so that the directory
    // can be cleared away.
    chmod(out("ro").c_str(), 0755);
    ASSERT_EQ(r.status, 0) << r.err;
    // The file's old text does not begin like this, so the match shows that a PDF was copied over
    // it.
    EXPECT_EQ(testing::read_file(out("ro") / "out.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(names_in(out("ro")), std::vector<std::string>{"out.pdf"});
    EXPECT_TRUE(names_in(temp_root()).empty());
}

}  // namespace
}  // namespace server
