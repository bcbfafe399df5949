// The export routes as a client meets them: the real service on a loopback port, the Python
// stand-in rebuilding scene scripts that write fixture documents, pdfinfo, unzip and ffprobe
// reading the products.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server/export/docs_support.h"
#include "server/export/events.h"
#include "server/png_support.h"
#include "server/export/sse_support.h"
#include "server/process_support.h"
#include "server/render/ffmpeg_stub_support.h"
#include "server/service/service_support.h"
#include "server/subprocess_support.h"
#include "server/ws_support.h"

namespace server::exports {
namespace {

namespace fs = std::filesystem;
using server::testing::animation_json;
using server::testing::read_file;
using server::testing::SceneSpec;
using server::testing::Service;
using server::testing::ServiceOptions;
using server::testing::SseClient;
using server::testing::TempDir;
using server::testing::write_file;

// The content type that goes with the JSON bodies sent by post().
const std::map<std::string, std::string> kJson{{"Content-Type", "application/json"}};

// A service whose temporary directory is the test's own and whose generator is the stand-in.
// It starts on first use, so that a stub ffmpeg set up before is the one it finds.
class ExportRoutes : public ::testing::Test {
protected:
    // Creates the service on the first call and returns the same one afterwards. The project
    // directory exists only from then on, which is why files named earlier wait in pending_ and
    // are written here.
    Service& service() {
        if (!service_) {
            ServiceOptions o = server::testing::standin_options();
            // Points the service's temporary files into this test's own directory, so that
            // leftovers() sees this service's directories and no others.
            o.env["TMPDIR"] = tmp_.path().native();
            service_ = std::make_unique<Service>(o);
            fs::create_directories(service_->project() / "scenes");
            for (const auto& [name, text] : pending_) write_file(service_->project() / name, text);
        }
        return *service_;
    }
    fs::path project() { return service().project(); }

    // A scene script that writes `doc` as its document (and appends its fps to fps.log).
    void script(const std::string& name, const std::string& doc) {
        // The document goes into a raw triple-quoted Python string, so its quotes and backslashes
        // reach the output unchanged. Each run adds one line to fps.log, which lets a test check
        // both the number of runs and the fps they were given.
        raw_script(name, "open('fps.log', 'a').write('%d\\n' % fps)\nwrite_text(r'''" + doc + "''')\n");
    }
    void raw_script(const std::string& name, const std::string& code) { project_file("scenes/" + name, code); }
    void sequence(const std::string& name, const std::string& json) { project_file(name, json); }
    // Written now when the service runs, else when it starts.
    void project_file(const std::string& name, const std::string& text) {
        // Checks the pointer instead of calling service(), which would start the service too early
        // for a test that still has to set up its ffmpeg stub.
        if (service_) write_file(service_->project() / name, text);
        else pending_.emplace_back(name, text);
    }

    server::testing::HttpReply post(const std::string& route, const std::string& body) {
        return service().request("POST", service().with_token(route), body, kJson);
    }
    std::string pdf_body(const std::string& filename, const std::string& seq = "seq.vlsq",
                         const std::string& selection = "cue_frames", uint32_t fps = 24) {
        // The texts are pasted into the JSON without escaping. A test that wants a backslash or a
        // NUL in a name therefore passes the JSON escape for it.
        return R"({"seq_path":")" + seq + R"(","filename":")" + filename + R"(","fps":)" + std::to_string(fps) +
               R"(,"frame_selection":")" + selection + "\"}";
    }
    // The exports' directories the service left in its temporary directory.
    std::vector<std::string> leftovers() const {
        // Reads the directory without going through service(), so asking for leftovers never
        // starts one.
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(tmp_.path()))
            for (const char* prefix : {"velloran-export-", "velloran-seqvideo-", "velloran-pdf-", "velloran-pkg-"})
                if (e.path().filename().native().starts_with(prefix)) names.push_back(e.path().filename());
        return names;
    }
    int pdf_pages(const fs::path& pdf) {
        auto run = server::testing::run_program({"/usr/bin/pdfinfo", pdf.native()});
        size_t at = run.out.find("Pages:");
        // The offset 6 is the length of "Pages:", and stoi skips the blanks that follow. Without
        // that line, for instance when pdfinfo cannot read the file, the result is -1, which
        // matches no expected count.
        return at == std::string::npos ? -1 : std::stoi(run.out.substr(at + 6));
    }
    std::vector<std::string> stream(const std::string& route, const std::string& body) {
        SseClient client(service().port(), service().with_token(route), body);
        // The status is 200 even for an export that fails, because the failure is told as an event
        // inside the stream.
        EXPECT_EQ(client.status(), 200);
        EXPECT_EQ(client.header("content-type"), "text/event-stream");
        EXPECT_EQ(client.header("cache-control"), "no-cache");
        return client.all_data();
    }

    // Declared before service_, so it is destroyed after it: the service goes away while its
    // temporary directory still exists.
    TempDir tmp_;
    // Project files named before the service runs, as pairs of relative path and text.
    std::vector<std::pair<std::string, std::string>> pending_;
    std::unique_ptr<Service> service_;
};

TEST_F(ExportRoutes, PdfFilenames) {
    // A single cue among 20 frames, so each accepted name should give a PDF of exactly one page.
    script("a.vlpy", animation_json({{.frames = 20, .cues = {3}}}));
    sequence("seq.vlsq", R"({"scene_files": ["scenes/a.vlpy"]})");
    const std::pair<std::string, std::string> accepted[] = {
        {"  talk  ", "exports/talk.pdf"}, {"deck.pdf", "exports/deck.pdf"}, {"deck.PDF", "exports/deck.PDF.pdf"}};
    for (const auto& [name, path] : accepted) {
        auto reply = post("/export-pdf", pdf_body(name));
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.header("content-type"), "application/json");
        EXPECT_EQ(reply.body, R"({"success":true,"path":")" + path + "\"}");
        EXPECT_EQ(pdf_pages(project() / path), 1);
    }
    for (const std::string name : {"a/b", "x..y", "..", "../up", "a\\\\b", "", "   ", "a\\u0000b"}) {
        // The sequence named here does not exist, so the answer also shows that the filename is
        // checked before the sequence is read.
        auto reply = post("/export-pdf", pdf_body(name, "missing.vlsq"));
        EXPECT_EQ(reply.status, 400) << name;
        EXPECT_EQ(reply.body, R"({"success":false,"error":"Invalid filename"})") << name;
    }
    // An unknown selection is refused while the body is decoded, with 422 rather than the 400 of a
    // bad filename.
    EXPECT_EQ(post("/export-pdf", pdf_body("x", "seq.vlsq", "key_frames")).status, 422);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExportRoutes, PdfSelectionsAndSequences) {
    // Cue 30 is listed twice and out of order, to show that repeated cues give one page.
    script("a.vlpy", animation_json({{.frames = 100, .cues = {30, 10, 30}, .span = std::pair{5u, 60u}}}));
    // Both scenes have a cue 10, which must give two pages: equal numbers in different scenes are
    // different frames.
    script("b.vlpy", animation_json({{.frames = 50, .width = 40, .height = 40, .cues = {10}},
                                     {.frames = 20, .width = 40, .height = 40, .cues = {10}}}));
    sequence("a.vlsq", R"({"scene_files": ["scenes/a.vlpy"]})");
    sequence("b.vlsq", R"({"scene_files": ["scenes/b.vlpy"]})");
    sequence("mixed.vlsq", R"({"scene_files": ["scenes/a.vlpy", 7, null, "scenes/b.vlpy"]})");
    // The last number is the page count. For a.vlsq the cues 10 and 30 give 2 pages, and adding
    // key frames raises that to 5. For b.vlsq all frames make 50 + 20 = 70. The mixed sequence
    // skips 7 and null and adds up 2 + 2 = 4. It has to stay the last row, since the page checks
    // after the loop read the file it leaves behind.
    const std::tuple<std::string, std::string, int> cases[] = {
        {"a.vlsq", "cue_frames", 2},           {"a.vlsq", "cue_plus_key_frames", 5}, {"b.vlsq", "cue_frames", 2},
        {"b.vlsq", "all_frames", 70},          {"mixed.vlsq", "cue_frames", 4},
    };
    for (const auto& [seq, selection, pages] : cases) {
        auto reply = post("/export-pdf", pdf_body("out", seq, selection));
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(pdf_pages(project() / "exports/out.pdf"), pages) << seq << " " << selection;
    }
    // The first script's pages come first, whatever their frame numbers.
    auto info = server::testing::run_program(
        {"/usr/bin/pdfinfo", "-f", "1", "-l", "4", (project() / "exports/out.pdf").native()});
    EXPECT_NE(info.out.find("Page    2 size:  32 x 18"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Page    3 size:  40 x 40"), std::string::npos) << info.out;

    // The exports above have logged their fps of 24, so the log is removed to leave just the lines
    // of the next request. An fps of 0 must reach both scripts as 1.
    fs::remove(project() / "fps.log");
    ASSERT_EQ(post("/export-pdf", pdf_body("out", "mixed.vlsq", "cue_frames", 0)).status, 200);
    EXPECT_EQ(read_file(project() / "fps.log"), "1\n1\n");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExportRoutes, PdfFailures) {
    script("a.vlpy", animation_json({{.frames = 10, .cues = {1}}}));
    // Writes to stderr and exits with 2, so that both the text and the code can be found in the
    // error message.
    raw_script("bad.vlpy", "sys.stderr.write('boom\\n')\nsys.exit(2)\n");
    // Exits successfully without writing a document, which must be reported as a failure of its
    // own.
    raw_script("silent.vlpy", "pass\n");
    // Leaves a file behind when it runs. It stands after the failing script in bad.vlsq, so the
    // file's absence shows that the loop stopped.
    raw_script("marker.vlpy", "open('marker', 'w')\nwrite_text('{}')\n");
    raw_script("empty.vlpy", R"(write_text('{"version": 1, "scenes": []}'))" "\n");
    raw_script("fifo.vlpy", "os.mkfifo(out)\n");  // a tree file that would block its reader
    sequence("array.vlsq", R"(["scenes/a.vlpy"])");
    sequence("nokey.vlsq", R"({"files": ["scenes/a.vlpy"]})");
    sequence("string.vlsq", R"({"scene_files": "scenes/a.vlpy"})");
    sequence("none.vlsq", R"({"scene_files": []})");
    sequence("numbers.vlsq", R"({"scene_files": [1, null]})");
    sequence("broken.vlsq", R"({"scene_files": )");
    sequence("bad.vlsq", R"({"scene_files": ["scenes/a.vlpy", "scenes/bad.vlpy", "scenes/marker.vlpy"]})");
    sequence("silent.vlsq", R"({"scene_files": ["scenes/silent.vlpy"]})");
    sequence("empty.vlsq", R"({"scene_files": ["scenes/a.vlpy", "scenes/empty.vlpy"]})");
    sequence("good.vlsq", R"({"scene_files": ["scenes/a.vlpy"]})");
    sequence("fifo.vlsq", R"({"scene_files": ["scenes/fifo.vlpy"]})");
    // One good export first, so that there is an earlier out.pdf for the failures to leave alone.
    ASSERT_EQ(post("/export-pdf", pdf_body("out", "good.vlsq")).status, 200);
    // Opening a pipe for reading waits for a writer, and none comes here. The request has to be
    // answered from the file's type instead of hanging.
    ASSERT_EQ(::mkfifo((project() / "pipe.vlsq").c_str(), 0600), 0);
    // The link's target does not exist. Its message names the link, which tells it apart from a
    // sequence file that is simply absent.
    fs::create_symlink("moved.vlsq", project() / "dangling.vlsq");
    const std::string previous = read_file(project() / "exports/out.pdf");

    // Faults in the sequence file answer 400, while failures in running the scripts or making the
    // PDF answer 500. The row with the NUL starts with the name of a valid sequence, so a path cut
    // short there would export successfully and fail the check. The message of the last row starts
    // with the temporary directory because the refused document was generated there.
    const std::tuple<std::string, int, std::string> cases[] = {
        {"missing.vlsq", 400, "Failed to read sequence: No such file or directory (os error 2)"},
        {"array.vlsq", 400, "Sequence has no scene_files"},
        {"nokey.vlsq", 400, "Sequence has no scene_files"},
        {"string.vlsq", 400, "Sequence has no scene_files"},
        {"none.vlsq", 400, "Sequence has no scene files"},
        {"numbers.vlsq", 400, "Sequence has no scene files"},
        {"broken.vlsq", 400, "Failed to parse sequence: "},
        {"good.vlsq\\u0000x", 400, "Failed to read sequence: "},
        {"bad.vlsq", 500, "Failed to process 'scenes/bad.vlpy': python3 exited with code Some(2): boom"},
        {"silent.vlsq", 500, "Failed to process 'scenes/silent.vlpy': python3 did not produce output file"},
        {"empty.vlsq", 500, "Failed to create PDF: animation must contain at least one scene"},
        {"pipe.vlsq", 400, "Failed to read sequence: pipe.vlsq is not a regular file"},
        {"dangling.vlsq", 400, "Failed to read sequence: dangling.vlsq: No such file or directory (os error 2)"},
        {"fifo.vlsq", 500, "Failed to create PDF: " + tmp_.path().native()},
    };
    for (const auto& [seq, status, message] : cases) {
        auto reply = post("/export-pdf", pdf_body("out", seq));
        EXPECT_EQ(reply.status, status) << seq;
        // Compares the beginning of the raw JSON, so a row may end where the detail of the message
        // starts.
        EXPECT_TRUE(reply.body.starts_with(R"({"success":false,"error":")" + message)) << reply.body;
        EXPECT_TRUE(leftovers().empty()) << seq;
    }
    EXPECT_FALSE(fs::exists(project() / "marker"));  // the script after the failure never ran
    EXPECT_EQ(read_file(project() / "exports/out.pdf"), previous);
}

TEST_F(ExportRoutes, PlayerPackage) {
    // The scripts get 5, 6 and 7 frames, so a document stored under the wrong entry name would not
    // match below.
    for (int i = 0; i < 3; ++i)
        script("s" + std::to_string(i) + ".vlpy", animation_json({{.frames = uint32_t(5 + i), .cues = {1}}}));
    sequence("seq.vlsq", R"({"scene_files": ["scenes/s0.vlpy", "scenes/s1.vlpy", "scenes/s2.vlpy"]})");
    auto reply = post("/export-player", R"({"seq_path":"seq.vlsq","filename":"deck","fps":0})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"success":true,"path":"exports/deck.vlpkg"})");
    const fs::path package = project() / "exports/deck.vlpkg";
    for (int i = 0; i < 3; ++i) {
        // The entry is expected to equal the generated document byte for byte.
        auto entry = server::testing::run_program({"/usr/bin/unzip", "-p", package.native(), "scenes/s" + std::to_string(i) + ".json"});
        EXPECT_EQ(entry.out, animation_json({{.frames = uint32_t(5 + i), .cues = {1}}})) << i;
    }
    auto manifest = server::testing::run_program({"/usr/bin/unzip", "-p", package.native(), "vlpackage.json"});
    // The request's fps of 0 is stored as 1, the same value that the three scripts have logged.
    EXPECT_NE(manifest.out.find("\"fps\":1"), std::string::npos) << manifest.out;
    EXPECT_EQ(read_file(project() / "fps.log"), "1\n1\n1\n");

    EXPECT_EQ(post("/export-player", R"({"seq_path":"seq.vlsq","filename":"deck.VLPKG","fps":24})").body,
              R"({"success":true,"path":"exports/deck.VLPKG.vlpkg"})");
    // The fps is required here; without it the body is refused with 422.
    EXPECT_EQ(post("/export-player", R"({"seq_path":"seq.vlsq","filename":"deck"})").status, 422);

    // A document naming a missing image: the earlier package stays as it was, the partial
    // archive goes beside it.
    const std::string previous = read_file(package);
    // The document itself is well formed, but its image does not exist. The failure therefore
    // comes when the package writer reads the image, after the scripts have run.
    script("img.vlpy", animation_json({{.frames = 3, .image = "missing.png"}}));
    sequence("img.vlsq", R"({"scene_files": ["scenes/s0.vlpy", "scenes/img.vlpy"]})");
    reply = post("/export-player", R"({"seq_path":"img.vlsq","filename":"deck","fps":24})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(reply.body.starts_with(R"({"success":false,"error":"Failed to create package: reading image )"))
        << reply.body;
    EXPECT_NE(reply.body.find("missing.png: No such file or directory"), std::string::npos) << reply.body;
    EXPECT_EQ(read_file(package), previous);
    EXPECT_TRUE(fs::exists(project() / "exports/deck.vlpkg.partial"));
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(project() / "exports")) names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so both this list and the expected one are in byte
    // order, where upper case sorts before lower case.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"deck.VLPKG.vlpkg", "deck.vlpkg", "deck.vlpkg.partial"}));
    EXPECT_TRUE(leftovers().empty());
}

// progress 1 … total each once (in any order), then the tail.
void expect_progress_then(const std::vector<std::string>& events, uint64_t total, const std::vector<std::string>& tail) {
    // Has to stop here on a wrong count, since the iterators below step "total" events into the
    // list. It returns from this helper alone; the calling test goes on with the failure recorded.
    ASSERT_EQ(events.size(), total + tail.size());
    std::vector<std::string> progress(events.begin(), events.begin() + total), expected;
    for (uint64_t i = 1; i <= total; ++i) expected.push_back(progress_event(i, total));
    // Both sides are sorted as texts, so "10" may come before "2". That does no harm, because the
    // comparison needs the same order on both sides and not a numeric one.
    std::sort(progress.begin(), progress.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(std::vector<std::string>(events.begin() + total, events.end()), tail);
}

TEST_F(ExportRoutes, SequenceVideoWithTheRealFfmpeg) {
    // The frames add up to 24 + 40 + 8 = 72, over two documents and three scenes of the same size.
    script("a.vlpy", animation_json({{.frames = 24, .width = 64, .height = 36}}));
    script("b.vlpy", animation_json({{.frames = 40, .width = 64, .height = 36}, {.frames = 8, .width = 64, .height = 36}}));
    sequence("seq.vlsq", R"({"scene_files": ["scenes/a.vlpy", "scenes/b.vlpy"]})");
    auto events = stream("/export-seq-video", R"({"seq_path":"seq.vlsq","filename":"  talk.mp4  ","fps":0})");
    expect_progress_then(events, 72, {ffmpeg_event(), done_event("exports/talk.mp4")});
    // Decodes the video to count its frames instead of relying on the container's header. The fps
    // of 0 in the request shows up as a frame rate of 1/1.
    auto probe = server::testing::run_program({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                               "-show_entries", "stream=nb_read_frames,width,height,r_frame_rate",
                                               "-of", "default=nw=1", (project() / "exports/talk.mp4").native()});
    EXPECT_EQ(probe.out, "width=64\nheight=36\nr_frame_rate=1/1\nnb_read_frames=72\n");
    EXPECT_EQ(read_file(project() / "fps.log"), "1\n1\n");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExportRoutes, SequenceVideoNumbersFramesAcrossDocuments) {
    server::testing::FfmpegStub ffmpeg;
    // Makes the stub keep the images it is given, so that single frames can be opened after the
    // export.
    ffmpeg.keep_frames();
    script("a.vlpy", animation_json({{.frames = 24, .width = 32, .height = 18}}));
    script("b.vlpy", animation_json({{.frames = 48, .width = 16, .height = 16}}));
    sequence("seq.vlsq", R"({"scene_files": ["scenes/a.vlpy", "scenes/b.vlpy"]})");
    // Leaves out the fps, which this route accepts, unlike the player export.
    auto events = stream("/export-seq-video", R"({"seq_path":"seq.vlsq","filename":"v.mp4"})");
    expect_progress_then(events, 72, {ffmpeg_event(), done_event("exports/v.mp4")});
    // Numbering runs on across documents: the first fills 0 to 23 and the second 24 to 71. The
    // images checked are the last of the first document and both ends of the second, told apart by
    // their widths of 32 and 16.
    for (auto [n, side] : {std::pair{23, 32u}, std::pair{24, 16u}, std::pair{71, 16u}}) {
        auto png = server::testing::read_png(ffmpeg.dir() / "kept" / ("frame" + std::to_string(n) + ".png"));
        ASSERT_TRUE(png) << n;
        EXPECT_EQ(png->width, side) << n;
    }
    EXPECT_EQ(ffmpeg.recorded_lines("frames").size(), 72u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExportRoutes, SequenceVideoFailures) {
    server::testing::FfmpegStub ffmpeg;
    ffmpeg.set_mode("fail10");
    script("a.vlpy", animation_json({{.frames = 3}}));
    sequence("seq.vlsq", R"({"scene_files": ["scenes/a.vlpy"]})");
    auto events = stream("/export-seq-video", R"({"seq_path":"seq.vlsq","filename":"v.mp4"})");
    // The frames are rendered and ffmpeg is announced before it fails. The message keeps four
    // lines of its output, err 7 to err 10, joined with bars so that it stays on one line.
    expect_progress_then(events, 3, {ffmpeg_event(), error_event("ffmpeg failed: err 7 | err 8 | err 9 | err 10")});

    raw_script("bad.vlpy", "sys.stderr.write('boom\\n')\nsys.exit(2)\n");
    sequence("bad.vlsq", R"({"scene_files": ["scenes/a.vlpy", "scenes/bad.vlpy"]})");
    // The first script succeeds, yet no progress is reported: the scripts of a sequence are run
    // before the first frame is rendered.
    EXPECT_EQ(stream("/export-seq-video", R"({"seq_path":"bad.vlsq","filename":"v.mp4"})"),
              std::vector<std::string>{error_event("Failed to process 'scenes/bad.vlpy': python3 exited with code Some(2): boom")});
    EXPECT_EQ(stream("/export-seq-video", R"({"seq_path":"seq.vlsq","filename":"a/b.mp4"})"),
              std::vector<std::string>{error_event("Invalid filename")});

    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExportRoutes, VideoExportsWithoutFfmpeg) {
    server::testing::FfmpegStub ffmpeg;
    ffmpeg.remove_from_path();
    // The probe comes before the sequence file is read.
    EXPECT_EQ(stream("/export-seq-video", R"({"seq_path":"missing.vlsq","filename":"v.mp4"})"),
              std::vector<std::string>{error_event(
                  "ffmpeg is not installed or not in PATH. Please install ffmpeg to use video export.")});
    // Before any build the missing animation is told first, even without ffmpeg.
    EXPECT_EQ(stream("/export-video", R"({"filename":"clip.mp4"})"),
              std::vector<std::string>{error_event("No animation loaded")});
    // With neither an animation nor ffmpeg at hand the filename is still what is complained about,
    // so its check comes before both others.
    EXPECT_EQ(stream("/export-video", R"({"filename":"x..y.mp4"})"), std::vector<std::string>{error_event("Invalid filename")});
    // A body that cannot be decoded gets a plain 422 answer with a text, before an event stream is
    // opened.
    auto refused = post("/export-video", R"({"fps":24})");
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body, "Failed to deserialize the JSON body into the target type: missing field `filename`");
    // None of the refused requests has got as far as creating the output directory.
    EXPECT_FALSE(fs::exists(project() / "exports"));
    EXPECT_TRUE(leftovers().empty());
}

// Builds scenes/{script} through /ws, as the editor does, and waits for its "done" message.
void build(Service& service, const std::string& script) {
    server::testing::WsClient ws(service.port(), service.with_token("/ws"));
    ws.send_text(R"({"type":"run","path":"scenes/)" + script + "\"}");
    // Blocks until the build reports its end, so the animation is loaded when the caller's next
    // request goes out.
    auto messages = ws.read_until(server::testing::is_done);
    ASSERT_FALSE(messages.empty());
    // A script that fails also ends with a "done" message, so the exit code has to be looked at. A
    // failure leaves this helper alone, not the calling test.
    ASSERT_NE(messages.back().find("\"exit_code\":0"), std::string::npos) << messages.back();
}

// Every output name the file system takes works, however little room it leaves for the hidden
// file the product is written to first; the name is used as checked (trimmed).
TEST_F(ExportRoutes, EveryNameTheFileSystemTakes) {
    server::testing::FfmpegStub ffmpeg;
    script("one.vlpy", animation_json({{.frames = 2, .cues = {1}}}));
    sequence("seq.vlsq", R"({"scene_files": ["scenes/one.vlpy"]})");
    build(service(), "one.vlpy");
    // The length includes the extension: 255 with ".mp4" gives 251 letters and four more
    // characters.
    auto named = [](size_t length, const std::string& extension) {
        return std::string(length - extension.size(), 'n') + extension;
    };
    // A file name on Linux may have 255 bytes. These lengths leave 13, 5 and 0 bytes, so a
    // temporary name made by adding to the product's name would soon become too long.
    for (size_t length : {242u, 250u, 255u}) {
        const std::string mp4 = named(length, ".mp4");
        EXPECT_EQ(stream("/export-video", R"({"filename":")" + mp4 + "\"}").back(), done_event("exports/" + mp4));
        // The text "video" is what the stub writes as its output, so finding it shows that the
        // product arrived under its final name.
        EXPECT_EQ(read_file(project() / "exports" / mp4), "video");
    }
    const std::string mp4 = named(255, ".mp4"), pdf = named(255, ".pdf"), vlpkg = named(255, ".vlpkg");
    // The loop has already made a file of this name through the other route. It is removed so that
    // the size check below can only be met by the sequence export.
    fs::remove(project() / "exports" / mp4);
    EXPECT_EQ(stream("/export-seq-video", R"({"seq_path":"seq.vlsq","filename":")" + mp4 + "\"}").back(),
              done_event("exports/" + mp4));
    EXPECT_EQ(post("/export-pdf", pdf_body(pdf)).body, R"({"success":true,"path":"exports/)" + pdf + "\"}");
    EXPECT_EQ(post("/export-player", R"({"seq_path":"seq.vlsq","fps":24,"filename":")" + vlpkg + "\"}").body,
              R"({"success":true,"path":"exports/)" + vlpkg + "\"}");
    for (const std::string& name : {mp4, pdf, vlpkg}) EXPECT_GT(fs::file_size(project() / "exports" / name), 0u);

    EXPECT_EQ(stream("/export-video", R"({"filename":"  sp.mp4  "})").back(), done_event("exports/sp.mp4"));
    // The last line of recorded arguments contains no space, so ffmpeg was not handed the
    // untrimmed name either.
    EXPECT_EQ(ffmpeg.recorded_lines("args").back().find(" "), std::string::npos);
    EXPECT_EQ(read_file(project() / "exports/sp.mp4"), "video");
    // Only the products: no hidden file is left beside them.
    for (auto& e : fs::directory_iterator(project() / "exports"))
        EXPECT_NE(e.path().filename().native().front(), '.') << e.path();
    EXPECT_TRUE(leftovers().empty());

    // Valid JSON of the wrong type: the body decodes to a number where an object is expected.
    auto refused = post("/export-video", "5");
    EXPECT_EQ(refused.status, 422);
    EXPECT_TRUE(refused.body.ends_with("invalid type: integer `5`, expected struct ExportParams")) << refused.body;
}

TEST_F(ExportRoutes, AClientThatGoesAwayLeavesTheExportToFinish) {
    server::testing::FfmpegStub ffmpeg;
    // Many large frames keep the export busy long enough for the client to leave while it is still
    // running.
    script("long.vlpy", animation_json({{.frames = 400, .width = 640, .height = 360}}));
    sequence("seq.vlsq", R"({"scene_files": ["scenes/long.vlpy"]})");
    // The second route exports the animation that is currently loaded, so it needs a build first;
    // the sequence route runs its scripts itself.
    build(service(), "long.vlpy");
    const std::pair<std::string, std::string> exports[] = {
        {"/export-seq-video", R"({"seq_path":"seq.vlsq","filename":"away.mp4"})"},
        {"/export-video", R"({"filename":"away.mp4"})"},
    };
    for (const auto& [route, body] : exports) {
        SCOPED_TRACE(route);
        // Both rounds write the same name. Without the removal the second would find the first
        // one's file and pass at once.
        fs::remove(project() / "exports/away.mp4");
        {
            SseClient client(service().port(), service().with_token(route), body);
            // Waiting for a progress event makes certain that rendering has begun before the
            // connection is closed.
            auto first = client.next_event();
            ASSERT_TRUE(first);
            EXPECT_TRUE(first->starts_with(R"(data: {"done":)")) << *first;
            client.close();
        }
        // The export runs to its end: the output is written and the private directory removed.
        EXPECT_TRUE(server::testing::wait_until([&] { return fs::exists(project() / "exports/away.mp4"); },
                                                std::chrono::seconds(60)));
        // Waited for separately, because the private directory may still be there for a moment
        // after the output appears.
        EXPECT_TRUE(server::testing::wait_until([&] { return leftovers().empty(); }, std::chrono::seconds(10)));
        // The stub has received the full 400 frames, so leaving early did not cut the video short.
        // The same count is expected in both rounds, which means the record does not add up over
        // runs.
        EXPECT_EQ(ffmpeg.recorded_lines("frames").size(), 400u);
    }
}

TEST_F(ExportRoutes, FrameRangeVideo) {
    server::testing::FfmpegStub ffmpeg;
    script("one.vlpy", animation_json({{.frames = 1}}));
    script("hundred.vlpy", animation_json({{.frames = 100}}));
    // The middle scene has no frames, for the case of an empty scene further down.
    script("scenes.vlpy", animation_json({{.frames = 10}, {.frames = 0}, {.frames = 7}}));
    build(service(), "one.vlpy");
    // Without a range the whole animation is exported, which is a single frame here, so the order
    // of the events is fixed and can be compared directly.
    EXPECT_EQ(stream("/export-video", R"({"filename":"clip.mp4"})"),
              (std::vector<std::string>{R"({"done":1,"total":1,"type":"progress"})", R"({"type":"ffmpeg"})",
                                        R"({"path":"exports/clip.mp4","type":"done"})"}));
    EXPECT_EQ(read_file(project() / "exports/clip.mp4"), "video");

    build(service(), "hundred.vlpy");
    // The animation has frames 0 to 99. A start of 150 is pulled back to 99 and the end defaults
    // to the last frame, which leaves one frame.
    expect_progress_then(stream("/export-video", R"({"filename":"clip.mp4","from_frame":150})"), 1,
                         {ffmpeg_event(), done_event("exports/clip.mp4")});
    // A null end counts like an absent one: frames 90 to 99 make ten.
    expect_progress_then(stream("/export-video", R"({"filename":"clip.mp4","from_frame":90,"to_frame":null})"), 10,
                         {ffmpeg_event(), done_event("exports/clip.mp4")});
    EXPECT_EQ(stream("/export-video", R"({"filename":"clip.mp4","from_frame":10,"to_frame":5})"),
              std::vector<std::string>{error_event("Invalid frame range 10\u20135")});
    // The start is limited to 99 before the range is checked, so the message says 99 and not the
    // 150 of the request.
    EXPECT_EQ(stream("/export-video", R"({"filename":"clip.mp4","from_frame":150,"to_frame":20})"),
              std::vector<std::string>{error_event("Invalid frame range 99\u201320")});

    build(service(), "scenes.vlpy");
    // Scene 1 is empty, yet the export still produces one frame instead of failing.
    expect_progress_then(stream("/export-video", R"({"filename":"clip.mp4","scene_index":1})"), 1,
                         {ffmpeg_event(), done_event("exports/clip.mp4")});
    // There are three scenes, so index 7 lies past the end. The seven frames match the last scene,
    // whose index is 2.
    expect_progress_then(stream("/export-video", R"({"filename":"clip.mp4","scene_index":7})"), 7,
                         {ffmpeg_event(), done_event("exports/clip.mp4")});
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace server::exports
