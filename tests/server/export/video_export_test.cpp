// The video exports driven directly, with a stub ffmpeg: their event streams, ranges, numbering
// and private directories.

#include "server/export/video_export.h"

#include <gtest/gtest.h>

#include "engine/document/animation_def.h"
#include "server/export/docs_support.h"
#include "server/export/project_support.h"
#include "server/png_support.h"
#include "server/render/ffmpeg_stub_support.h"

namespace server::exports {
namespace {

namespace fs = std::filesystem;
using server::testing::animation_json;
using server::testing::EventLog;
using server::testing::FfmpegStub;
using server::testing::ProjectDir;
using server::testing::SceneSpec;
using Events = std::vector<std::string>;

AnimationPtr load(const std::vector<SceneSpec>& scenes) {
    auto anim = engine::document::AnimationDef::from_json(animation_json(scenes));
    EXPECT_TRUE(anim.ok()) << anim.error().message;
    return *anim;
}

// Both ends of the range are optional and `to` is inclusive: over 100 frames, clip(95) covers
// frames 95 to 99.
ExportParams clip(std::optional<uint32_t> from = {}, std::optional<uint32_t> to = {}) {
    ExportParams p;
    p.filename = "clip.mp4";
    p.from_frame = from;
    p.to_frame = to;
    return p;
}

// The events are read as soon as do_export returns, so it must have sent all of them by then.
// Failures arrive as events too; there is no other result to check.
Events run(const AnimationPtr& anim, const ExportParams& params) {
    EventLog log;
    do_export(anim, params, log.sink());
    return log.events();
}

// Builds the expected stream of a run: progress 1 to `total`, followed by `tail`. Compare it with
// sorted_progress() output when more than one frame is rendered.
Events progress_then(uint64_t total, Events tail) {
    Events events;
    for (uint64_t i = 1; i <= total; ++i) events.push_back(progress_event(i, total));
    events.insert(events.end(), tail.begin(), tail.end());
    return events;
}

// Progress values may arrive out of order between workers; everything else keeps its place.
Events sorted_progress(Events events) {
    // Only the unbroken run of progress events at the front is sorted. A progress event after the
    // ffmpeg event stays where it is and makes the comparison fail.
    auto end = std::find_if(events.begin(), events.end(), [](auto& e) { return !e.ends_with("\"progress\"}"); });
    // The total is the same in every event, so the shorter text has the smaller count: "done":9
    // sorts before "done":10, which plain text order would turn round.
    std::sort(events.begin(), end, [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return events;
}

// The events are spelled out as literal JSON here, which fixes their exact text and key order; the
// tests below build their expectations with the event functions.
TEST(VideoExport, OneFrame) {
    ProjectDir project;
    FfmpegStub ffmpeg;
    EXPECT_EQ(run(load({{.frames = 1}}), clip()),
              (Events{R"({"done":1,"total":1,"type":"progress"})", R"({"type":"ffmpeg"})",
                      R"({"path":"exports/clip.mp4","type":"done"})"}));
    EXPECT_EQ(server::testing::read_file("exports/clip.mp4"), "video");
    EXPECT_EQ(ffmpeg.recorded_lines("frames"), (std::vector<std::string>{"frame0.png"}));
    EXPECT_TRUE(project.leftovers().empty());
}

TEST(VideoExport, RangesAreClamped) {
    ProjectDir project;
    FfmpegStub ffmpeg;
    // Keeps the frames under "kept", so that their sizes can be read after the export has removed
    // its own directory.
    ffmpeg.keep_frames();
    auto anim = load({{.frames = 100}});

    // Past the end: the last frame alone, written as frame0.png.
    EXPECT_EQ(sorted_progress(run(anim, clip(150))), progress_then(1, {ffmpeg_event(), done_event("exports/clip.mp4")}));
    EXPECT_EQ(ffmpeg.recorded_lines("frames"), (std::vector<std::string>{"frame0.png"}));

    // The end is clamped to 99, which leaves frames 95 to 99, five in all.
    EXPECT_EQ(sorted_progress(run(anim, clip(95, 500))), progress_then(5, {ffmpeg_event(), done_event("exports/clip.mp4")}));
    EXPECT_EQ(ffmpeg.recorded_lines("frames").size(), 5u);

    // A range that runs backwards is refused with a single event, before any progress is sent.
    EXPECT_EQ(run(anim, clip(10, 5)), Events{error_event("Invalid frame range 10\u20135")});
    // The start is clamped before the check, so the message names 99 and not the 150 that was
    // asked for.
    EXPECT_EQ(run(anim, clip(150, 20)), Events{error_event("Invalid frame range 99\u201320")});

    // A scene of 0 frames still exports its frame 0; the scene index makes frames local and is
    // clamped to the last scene.
    auto scenes = load({{.frames = 10}, {.frames = 0}, {.frames = 7, .width = 20, .height = 10}});
    ExportParams local = clip();
    local.scene_index = 1;
    EXPECT_EQ(run(scenes, local), progress_then(1, {ffmpeg_event(), done_event("exports/clip.mp4")}));
    // Index 7 becomes 2, the last scene, whose 7 frames leave 5 and 6 from the start frame on.
    // They are written as frame0.png and frame1.png, and the size of 20×10 shows which scene was
    // drawn.
    local.scene_index = 7;
    local.from_frame = 5;
    EXPECT_EQ(sorted_progress(run(scenes, local)), progress_then(2, {ffmpeg_event(), done_event("exports/clip.mp4")}));
    auto png = server::testing::read_png(ffmpeg.dir() / "kept" / "frame1.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(std::pair(png->width, png->height), std::pair(20u, 10u));

    // The target size counts only with both sides.
    local.width = 64;
    run(scenes, local);
    png = server::testing::read_png(ffmpeg.dir() / "kept" / "frame0.png");
    EXPECT_EQ(std::pair(png->width, png->height), std::pair(20u, 10u));
    // With both sides set the frame is exactly 64×48, although the scene has a different aspect
    // ratio.
    local.height = 48;
    run(scenes, local);
    png = server::testing::read_png(ffmpeg.dir() / "kept" / "frame0.png");
    EXPECT_EQ(std::pair(png->width, png->height), std::pair(64u, 48u));
    EXPECT_TRUE(project.leftovers().empty());
}

// ffmpeg is missing throughout, so the first two cases show that a bad filename and a missing
// animation are reported ahead of it. A refused export must not create the exports directory
// either.
TEST(VideoExport, RefusalsComeInOrder) {
    ProjectDir project;
    FfmpegStub ffmpeg;
    ffmpeg.remove_from_path();
    auto anim = load({{.frames = 3}});
    ExportParams bad = clip();
    bad.filename = "a/b.mp4";
    EXPECT_EQ(run(anim, bad), Events{error_event("Invalid filename")});
    EXPECT_EQ(run(nullptr, clip()), Events{error_event("No animation loaded")});
    EXPECT_EQ(run(anim, clip()), Events{error_event(kNoFfmpeg)});
    EXPECT_FALSE(fs::exists("exports"));
    EXPECT_TRUE(project.leftovers().empty());
}

TEST(VideoExport, EncoderAndRenderFailures) {
    ProjectDir project;
    FfmpegStub ffmpeg;
    auto anim = load({{.frames = 2}});

    // Four lines, err 7 to err 10, end up in the message, joined by " | ". Both frames were
    // rendered and the ffmpeg event sent before the failure.
    ffmpeg.set_mode("fail10");
    EXPECT_EQ(sorted_progress(run(anim, clip())),
              progress_then(2, {ffmpeg_event(), error_event("ffmpeg failed: err 7 | err 8 | err 9 | err 10")}));
    // A probe that exits with a failure status counts as having no ffmpeg, and nothing is
    // rendered.
    ffmpeg.set_probe_status(1);
    EXPECT_EQ(run(anim, clip()), Events{error_event(kNoFfmpeg)});
    ffmpeg.set_probe_status(0);

    // The fps goes to the encoder unchanged, 0 included.
    ffmpeg.set_mode("ok");
    ExportParams zero = clip();
    zero.fps = 0;
    run(anim, zero);
    EXPECT_EQ(ffmpeg.recorded_lines("args").at(2), "0");

    auto broken = engine::document::AnimationDef::from_json(server::testing::read_file(
        fs::path(VL_TEST_DATA_DIR) / "fixtures" / "fails_from_frame_5.json"));
    ASSERT_TRUE(broken.ok());
    // How many frames finish before the failure is left open, so only the kind of the earlier
    // events is checked: all are progress, which also means that the encoder was never announced.
    Events events = run(*broken, clip());
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().starts_with(R"({"message":"Render failed: )")) << events.back();
    for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_TRUE(events[i].ends_with("\"progress\"}"));

    // A target too large for a pixel map fails the frames, not the process.
    ExportParams huge = clip();
    huge.width = 100000;
    huge.height = 100000;
    // At four bytes a pixel such a frame would take 40 GB. The run ends with one error and no
    // progress event.
    EXPECT_EQ(run(anim, huge), Events{error_event("Render failed: invalid scene dimensions")});

    // A regular file where `exports` should be.
    fs::remove_all("exports");
    server::testing::write_file("exports", "");
    // The output directory is made only after encoding, so its error follows both progress events
    // and the ffmpeg event.
    EXPECT_EQ(sorted_progress(run(anim, clip())),
              progress_then(2, {ffmpeg_event(), error_event("Failed to create exports dir: File exists (os error 17)")}));
    EXPECT_TRUE(project.leftovers().empty());
}

TEST(VideoExport, SequenceNumbersFramesAcrossDocuments) {
    ProjectDir project;
    FfmpegStub ffmpeg;
    ffmpeg.keep_frames();
    server::testing::write_file("seq.vlsq", R"({"scene_files": ["a.vlpy", 7, "b.vlpy"]})");
    const std::map<std::string, std::string> docs{
        {"a.vlpy", animation_json({{.frames = 24, .width = 32, .height = 18}})},
        {"b.vlpy", animation_json({{.frames = 40, .width = 16, .height = 16}, {.frames = 8, .width = 8, .height = 8}})}};
    std::vector<std::string> ran;
    // Takes the place of running a script: it writes a ready document to the path it is given and
    // notes the script, the fps and the last two parts of that path. The 7 in the sequence never
    // reaches it, yet b.vlpy still gets index 1, so documents are numbered after the filtering.
    SceneRunner runner = [&](const std::string& script, uint32_t fps, const fs::path& output) -> base::Status {
        ran.push_back(script + "@" + std::to_string(fps) + ">" + output.parent_path().filename().native() + "/" +
                      output.filename().native());
        server::testing::write_file(output, docs.at(script));
        return {};
    };
    ExportSeqVideoParams params;
    params.seq_path = "seq.vlsq";
    // The spaces around the name are trimmed, as the done event shows.
    params.filename = "  talk.mp4  ";
    // Unlike do_export, which passes 0 on, the sequence export raises it to 1, for the scripts and
    // the encoder alike.
    params.fps = 0;

    EventLog log;
    do_export_seq_video(params, runner, log.sink());
    EXPECT_EQ(ran, (std::vector<std::string>{"a.vlpy@1>json/scene_0.json", "b.vlpy@1>json/scene_1.json"}));
    EXPECT_EQ(sorted_progress(log.events()), progress_then(72, {ffmpeg_event(), done_event("exports/talk.mp4")}));
    EXPECT_EQ(ffmpeg.recorded_lines("args").at(2), "1");
    // The first and last frame of each scene. The 24 frames of a.vlpy are 0 to 23, the two scenes
    // of b.vlpy follow as 24 to 63 and 64 to 71, and the total is 72. The sizes differ by scene,
    // so a shifted number would show.
    const std::pair<uint32_t, std::pair<uint32_t, uint32_t>> sizes[] = {
        {0, {32, 18}}, {23, {32, 18}}, {24, {16, 16}}, {63, {16, 16}}, {64, {8, 8}}, {71, {8, 8}}};
    for (auto [n, size] : sizes) {
        auto png = server::testing::read_png(ffmpeg.dir() / "kept" / ("frame" + std::to_string(n) + ".png"));
        ASSERT_TRUE(png) << n;
        EXPECT_EQ(std::pair(png->width, png->height), size) << n;
    }
    EXPECT_EQ(ffmpeg.recorded_lines("frames").size(), 72u);
    EXPECT_TRUE(project.leftovers().empty());
}

TEST(VideoExport, SequenceFailures) {
    ProjectDir project;
    FfmpegStub ffmpeg;
    server::testing::write_file("seq.vlsq", R"({"scene_files": ["a.vlpy", "b.vlpy", "c.vlpy"]})");
    std::vector<std::string> ran;
    SceneRunner runner = [&](const std::string& script, uint32_t, const fs::path& output) -> base::Status {
        ran.push_back(script);
        if (script == "b.vlpy") return base::Error("python3 exited with code Some(2): boom");
        // For c.vlpy the runner succeeds but leaves "{}", which is no animation, so the failure
        // comes from loading the document and not from the script.
        server::testing::write_file(output, script == "c.vlpy" ? "{}" : animation_json({{.frames = 2}}));
        return {};
    };
    // Every call adds to the same `ran`, so a check of it covers all calls since it was last
    // cleared.
    auto run_seq = [&](std::string seq, std::string filename = "v.mp4") {
        ExportSeqVideoParams params;
        params.seq_path = std::move(seq);
        params.filename = std::move(filename);
        EventLog log;
        do_export_seq_video(params, runner, log.sink());
        return log.events();
    };

    EXPECT_EQ(run_seq("seq.vlsq", "a/b.mp4"), Events{error_event("Invalid filename")});
    EXPECT_EQ(run_seq("missing.vlsq"), Events{error_event("Failed to read sequence: No such file or directory (os error 2)")});
    EXPECT_EQ(run_seq("seq.vlsq"), Events{error_event("Failed to process 'b.vlpy': python3 exited with code Some(2): boom")});
    // The first failing script stops the sequence: c.vlpy is not run. The two refused calls before
    // it ran no script at all.
    EXPECT_EQ(ran, (std::vector<std::string>{"a.vlpy", "b.vlpy"}));

    server::testing::write_file("bad.vlsq", R"({"scene_files": ["a.vlpy", "c.vlpy"]})");
    Events events = run_seq("bad.vlsq");
    ASSERT_EQ(events.size(), 1u);  // nothing renders before every document has loaded
    EXPECT_TRUE(events[0].starts_with(R"({"message":"Render failed: )")) << events[0];

    ffmpeg.remove_from_path();
    ran.clear();
    EXPECT_EQ(run_seq("missing.vlsq"), Events{error_event(kNoFfmpeg)});  // probed before the sequence is read
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(project.leftovers().empty());
}

}  // namespace
}  // namespace server::exports
