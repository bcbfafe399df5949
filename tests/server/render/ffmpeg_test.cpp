/*
 * Checks how an ffmpeg job becomes a command line, how that command is run and how its failures
 * are worded. The tables call the argument, codec and error-tail functions directly. The fixture
 * tests run a stub ffmpeg that records its arguments, descriptors and signal state, which the
 * tests then read back. The last two tests encode generated frames with an installed ffmpeg and
 * skip themselves when the tools they need are not on the path. Some tests change the current
 * directory or the SIGPIPE handling, which belong to the whole process, and put them back
 * afterwards.
 */
#include "server/render/ffmpeg.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include <regex>

#include <gtest/gtest.h>

#include "server/render/ffmpeg_stub_support.h"
#include "server/subprocess_support.h"

namespace server::render {
namespace {

namespace fs = std::filesystem;
using server::testing::TempDir;
using server::testing::find_in_path;

// Splits at "\n" only, so a "\r" stays in its line. A final newline adds no empty line: "a\nb\n"
// and "a\nb" both give two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// ---- the command line -------------------------------------------------------------------

struct ArgsCase {
    // Filled by position in the table: frame directory, frame rate, codec, crf, output.
    FfmpegJob job;
    std::vector<std::string> args;
};

// Arguments are compared as whole lists, so order counts too. A "%" in the directory must be
// doubled because ffmpeg expands the input name as a pattern: "/t%d/x" becomes
// "/t%%d/x/frame%d.png", leaving one live %d for the frame number.
TEST(FfmpegArguments, Table) {
    const ArgsCase cases[] = {
        {{"/tmp/d", 24, "h264", 23, "out.mp4"},
         {"-y", "-framerate", "24", "-i", "/tmp/d/frame%d.png", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "23",
          "out.mp4"}},
        {{"/tmp/d/", 30, "vp9", 31, "/abs/o.webm"},
         {"-y", "-framerate", "30", "-i", "/tmp/d/frame%d.png", "-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "31",
          "/abs/o.webm"}},
        {{"/t", 4294967295u, "h265", 0, "o.mkv"},
         {"-y", "-framerate", "4294967295", "-i", "/t/frame%d.png", "-c:v", "libx265", "-pix_fmt", "yuv420p", "-crf",
          "0", "o.mkv"}},
        // A relative name ffmpeg would read as an option or a protocol is made a plain file.
        {{"/t", 0, "h264", 23, "-o.mp4"},
         {"-y", "-framerate", "0", "-i", "/t/frame%d.png", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "23",
          "./-o.mp4"}},
        {{"-frames", 24, "h264", 23, "http:out.mp4"},
         {"-y", "-framerate", "24", "-i", "./-frames/frame%d.png", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf",
          "23", "./http:out.mp4"}},
        // A colon after the first "/" names a directory, not a protocol; bytes pass unchanged.
        {{"/t%d/x", 24, "h264", 23, "dir/a:b\xff.mp4"},
         {"-y", "-framerate", "24", "-i", "/t%%d/x/frame%d.png", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf",
          "23", "dir/a:b\xff.mp4"}},
    };
    for (const ArgsCase& c : cases) {
        SCOPED_TRACE(c.job.output.native());
        EXPECT_EQ(ffmpeg_arguments(c.job), c.args);
    }
}

// Matching is case-sensitive, and a name outside the three known ones, even an empty one, falls
// back to libx264 instead of failing.
TEST(FfmpegArguments, CodecTableComparesExactly) {
    const std::pair<std::string, std::string> cases[] = {
        {"h264", "libx264"}, {"h265", "libx265"}, {"vp9", "libvpx-vp9"}, {"H264", "libx264"},
        {"VP9", "libx264"},  {"hevc", "libx264"}, {"", "libx264"},       {"av1", "libx264"},
    };
    for (auto& [codec, encoder] : cases) {
        Encoder e = encoder_for(codec);
        EXPECT_EQ(e.name, encoder) << codec;
        // For libvpx-vp9 a bitrate of 0 makes -crf a pure quality target; the other encoders get a
        // pixel format in the same two slots.
        if (encoder == "libvpx-vp9") {
            EXPECT_EQ(e.arg1, "-b:v");
            EXPECT_EQ(e.arg2, "0");
        } else {
            EXPECT_EQ(e.arg1, "-pix_fmt") << codec;
            EXPECT_EQ(e.arg2, "yuv420p") << codec;
        }
    }
}

// The tail is the last four lines joined by " | ", so ten lines give 7 to 10. Blank lines count
// and keep their place, and a byte that is not UTF-8 becomes U+FFFD.
TEST(FfmpegErrorTail, Table) {
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
    const std::pair<std::string, std::string> cases[] = {
        {ten, "line 7 | line 8 | line 9 | line 10"},
        {"", ""},
        {"only\n", "only"},
        {"a\nb", "a | b"},
        {"a\r\nb\r\nc\r\n", "a | b | c"},
        {"a\n\nb\n", "a |  | b"},
        {"x\r\r\n", "x\r"},  // one carriage return is dropped per line
        {"bad \xff byte\n", "bad \xef\xbf\xbd byte"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(error_tail(in), out) << in;
}

// ---- running a stub ffmpeg --------------------------------------------------------------

class FfmpegStubTest : public ::testing::Test {
protected:
    std::string recorded(const char* what) const { return stub_.recorded(what); }
    fs::path bin() const { return stub_.program().parent_path(); }
    FfmpegJob job() const { return {stub_.dir() / "frames", 24, "h264", 23, stub_.dir() / "out.mp4"}; }

    // GoogleTest builds a new fixture for each test, so a mode or probe status set in one test
    // does not reach the next.
    server::testing::FfmpegStub stub_;
};

TEST_F(FfmpegStubTest, PassesTheArgumentsWithoutAShell) {
    FfmpegJob j = job();
    j.output = "-o; rm -rf $HOME `x` *.mp4";
    // The stub writes the relative output into the current directory: make that our own.
    fs::path old_cwd = fs::current_path();
    fs::current_path(stub_.dir());
    base::Status s = run_ffmpeg(j);
    // Restored before the first ASSERT, which returns from the test when it fails and would leave
    // later tests in the stub's directory.
    fs::current_path(old_cwd);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(ffmpeg_arguments(j).back(), "./-o; rm -rf $HOME `x` *.mp4");
    // ffmpeg writes a hidden sibling with the same extension, renamed over the output after.
    std::vector<std::string> args = lines_of(recorded("args"));
    // One for -y, five option and value pairs, and the output: 1 + 10 + 1. The stub's record has
    // one argument per line, so an output name split at its spaces would raise the count.
    ASSERT_EQ(args.size(), 12u);
    std::vector<std::string> expected = ffmpeg_arguments(j);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1),
              std::vector<std::string>(expected.begin(), expected.end() - 1));
    // The sibling's name is a dot, the full output name, eight word characters and the extension
    // again. Its leading dot already keeps it from looking like an option, so no "./" is expected
    // here.
    EXPECT_TRUE(std::regex_match(args.back(), std::regex(R"(\.-o; rm -rf \$HOME `x` \*\.mp4\.\w{8}\.mp4)")))
        << args.back();
    EXPECT_EQ(server::testing::read_file(stub_.dir() / j.output), "video");
    EXPECT_FALSE(fs::exists(stub_.dir() / args.back()));
}

TEST_F(FfmpegStubTest, ChildGetsNullInputNoExtraDescriptorsAndDefaultSigpipe) {
    // A descriptor of ours without close-on-exec must still not reach the child.
    fs::path marker = stub_.dir() / "leak-marker";
    server::testing::write_file(marker, "");
    // Opened without O_CLOEXEC, so it would survive exec unless run_ffmpeg keeps it from the
    // child.
    int leaky = open(marker.c_str(), O_RDONLY);
    ASSERT_GE(leaky, 0);
    auto old_handler = signal(SIGPIPE, SIG_IGN);  // as velloran runs
    ASSERT_TRUE(run_ffmpeg(job()).ok());
    signal(SIGPIPE, old_handler);
    close(leaky);

    EXPECT_EQ(recorded("stdin"), "/dev/null\n");
    // Beyond 0, 1 and 2 the shell holds only its script and its own copies of 0, 1 and 2.
    std::map<std::string, std::string> targets;
    // In each listing line the word before the arrow is the descriptor and the text after it the
    // target: "... 3 -> /tmp/x" gives targets["3"] = "/tmp/x". Lines without an arrow are skipped.
    for (const std::string& line : lines_of(recorded("fds"))) {
        size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        size_t space = line.rfind(' ', arrow - 1);
        targets[line.substr(space + 1, arrow - space - 1)] = line.substr(arrow + 4);
    }
    // With all three present, the lookups by operator[] below find real entries and cannot add an
    // empty target.
    ASSERT_TRUE(targets.count("0") && targets.count("1") && targets.count("2"));
    for (auto& [fd, target] : targets) {
        if (fd == "0" || fd == "1" || fd == "2") continue;
        bool allowed = target == (bin() / "ffmpeg").native() || target == targets["0"] || target == targets["1"] ||
                       target == targets["2"];
        EXPECT_TRUE(allowed) << fd << " -> " << target;
    }
    // The child must not inherit the ignored SIGPIPE.
    std::string sigign = recorded("sigign");
    // Bit n - 1 stands for signal n: SIGPIPE is 13 on Linux, so the bit tested is 0x1000. An
    // ignored signal stays ignored across exec, so the bit is clear only if it was reset for the
    // child.
    unsigned long long mask = std::stoull(sigign.substr(sigign.find(':') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << sigign;
}

TEST_F(FfmpegStubTest, FailuresCarryTheErrorTail) {
    // A child killed by a signal is reported like one that exits with an error and prints nothing:
    // the prefix with an empty tail.
    const std::pair<const char*, std::string> cases[] = {
        {"fail10", "ffmpeg failed: err 7 | err 8 | err 9 | err 10"},
        {"silent", "ffmpeg failed: "},
        {"crlf", "ffmpeg failed: one | two"},
        {"signal", "ffmpeg failed: "},
    };
    for (auto& [mode, message] : cases) {
        stub_.set_mode(mode);
        base::Status s = run_ffmpeg(job());
        ASSERT_FALSE(s.ok()) << mode;
        EXPECT_EQ(s.error().message, message) << mode;
    }
}

// The child writes far more than a pipe holds. If run_ffmpeg waited for the exit before reading,
// the child would block on its write and neither would finish. The expected message also shows
// that the output is read to its end, since "last words" comes last.
TEST_F(FfmpegStubTest, ChattyChildNeverStallsOnAFullPipe) {
    stub_.set_mode("flood");
    base::Status s = run_ffmpeg(job());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message,
              "ffmpeg failed: progress line 59997 of a chatty encoder | progress line 59998 of a chatty encoder | "
              "progress line 59999 of a chatty encoder | last words");
}

// An exit status of 0 means ffmpeg is usable; a program that starts but exits with 1 counts as
// absent.
TEST_F(FfmpegStubTest, ProbeFollowsTheExitStatus) {
    EXPECT_TRUE(probe_ffmpeg());
    stub_.set_probe_status(1);
    EXPECT_FALSE(probe_ffmpeg());
}

TEST_F(FfmpegStubTest, MissingProgram) {
    stub_.remove_from_path();
    EXPECT_FALSE(probe_ffmpeg());
    base::Status s = run_ffmpeg(job());
    ASSERT_FALSE(s.ok());
    // A program that cannot be started has its own prefix, apart from the "ffmpeg failed: " of one
    // that ran; error 2 is ENOENT.
    EXPECT_EQ(s.error().message, "failed to run ffmpeg: No such file or directory (os error 2)");
}

// ---- the real ffmpeg ----------------------------------------------------------------------

std::string run_capture(const std::vector<std::string>& argv) {
    // A failed EXPECT does not stop the caller, which still gets whatever was printed, so callers
    // check the results they depend on.
    auto r = server::testing::run_program(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    return r.out;
}

TEST(FfmpegReal, EncodesNumberedFramesIntoAnMp4) {
    std::string ffmpeg = find_in_path("ffmpeg"), ffprobe = find_in_path("ffprobe");
    if (ffmpeg.empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir tmp;
    fs::path frames = tmp.path() / "frames";
    fs::create_directory(frames);
    // ffmpeg numbers image files from 1 by default; -start_number 0 makes the five frames
    // frame0.png to frame4.png.
    run_capture({ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x36:rate=24", "-frames:v", "5",
                 "-start_number", "0", (frames / "frame%d.png").native()});
    ASSERT_TRUE(fs::exists(frames / "frame4.png"));

    // A relative output that looks like an option and a protocol, with a byte that is not UTF-8:
    // it must land in exactly that file in the current directory.
    const std::string name = "-v\xff:clip.mp4";
    fs::path cwd = fs::current_path();
    fs::current_path(tmp.path());
    base::Status s = run_ffmpeg({frames, 24, "h264", 30, name});
    fs::current_path(cwd);
    ASSERT_TRUE(s.ok()) << s.error().message;
    fs::path out = tmp.path() / name;
    ASSERT_TRUE(fs::exists(out));

    // -count_frames decodes the stream, so nb_read_frames is the number of frames really in the
    // file, and nw=1 leaves bare key=value lines. The absolute path spares ffprobe the odd
    // relative name.
    std::string probe = run_capture({ffprobe, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                     "stream=codec_name,width,height,nb_read_frames", "-of", "default=nw=1",
                                     out.native()});
    EXPECT_EQ(lines_of(probe), (std::vector<std::string>{"codec_name=h264", "width=64", "height=36",
                                                          "nb_read_frames=5"}));
}

// ffmpeg writes into a hidden sibling of the output; its complaints must name the output the
// user asked for, not that sibling.
TEST(FfmpegReal, FailuresNameTheOutputNotItsHiddenSibling) {
    std::string ffmpeg = find_in_path("ffmpeg");
    if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir tmp;
    fs::path frames = tmp.path() / "frames";
    fs::create_directory(frames);
    run_capture({ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x36", "-frames:v", "1", "-start_number",
                 "0", (frames / "frame%d.png").native()});
    // Without an extension ffmpeg cannot choose a container, so it fails on opening the output and
    // quotes the file name in its complaint.
    const fs::path output = tmp.path() / "noext";
    base::Status s = run_ffmpeg({frames, 24, "h264", 30, output});
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message.find("'" + output.native() + "'"), std::string::npos) << s.error().message;
    EXPECT_EQ(s.error().message.find("/.noext."), std::string::npos) << s.error().message;
    // A failed run must leave neither the output nor its hidden sibling behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);  // frames only
}

}  // namespace
}  // namespace server::render
