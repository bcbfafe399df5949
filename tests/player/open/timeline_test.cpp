/*
 * Checks how build_timeline lays the scenes of several documents on one global run of frames. Each
 * test describes its scenes as SceneSpec values, document() writes them as JSON and parses it, and
 * the parsed list goes to build_timeline. The results are the frame table, one segment per scene,
 * and the pause and cue stops, which are global frame numbers.
 */
#include "player/open/timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace player::open {
namespace {

using engine::document::AnimationDef;
using engine::document::AnimationPtr;

// `cues` and `notes` are pasted into the JSON unquoted, so each must be a JSON array. With `flow`
// left true a scene adds no pause stop.
struct SceneSpec {
    uint32_t frames;
    bool flow = true;
    std::string cues = "[]";
    std::string notes = "[]";
};

AnimationPtr document(const std::vector<SceneSpec>& scenes) {
    std::string text = R"({"scenes":[)";
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const auto& s = scenes[i];
        if (i) text += ',';
        // Doubled braces are fmt's escape for a literal brace; the single pairs take the arguments
        // in order.
        text += fmt::format(
            R"({{"name":"s{}","width":16,"height":9,"background":"#000000","frames":{},"flow":{},"cues":{},"notes":{},"children":[],"nodes":[]}})",
            i, s.frames, s.flow ? "true" : "false", s.cues, s.notes);
    }
    text += "]}";
    auto def = AnimationDef::from_json(text);
    EXPECT_TRUE(def.ok()) << def.error().message;
    return *def;
}

// Makes one element per frame, so it suits small tables only; the test with billions of frames
// reads single indexes instead.
std::vector<FrameRef> all_frames(const FrameTable& table) {
    std::vector<FrameRef> out;
    for (uint32_t g = 0; g < table.size(); ++g) out.push_back(table[g]);
    return out;
}

TEST(Timeline, DocumentsAndScenesJoinEndToEnd) {
    // Two documents of 10 and 5 frames; the first has two scenes of 4 and 6 that both pause.
    const std::vector<AnimationPtr> defs = {document({{4, false}, {6, false}}), document({{5}})};
    auto t = build_timeline(defs);
    ASSERT_TRUE(t.ok()) << t.error().message;

    // A FrameRef is the document's index and a frame counted through that whole document: the
    // second scene continues at {0, 4}.
    std::vector<FrameRef> expected;
    for (uint32_t f = 0; f < 10; ++f) expected.push_back({0, f});
    for (uint32_t f = 0; f < 5; ++f) expected.push_back({1, f});
    EXPECT_EQ(all_frames(t->frames), expected);

    ASSERT_EQ(t->segments.size(), 3u);
    EXPECT_EQ(t->segments[0].start_frame, 0u);
    EXPECT_EQ(t->segments[1].start_frame, 4u);
    EXPECT_EQ(t->segments[2].start_frame, 10u);
    EXPECT_EQ(t->segments[2].frame_count, 5u);
    // A pause stop is the last frame of its scene: 0 + 4 - 1 = 3 and 4 + 6 - 1 = 9.
    EXPECT_EQ(t->pause_stops, (std::set<uint32_t>{3, 9}));
    EXPECT_TRUE(t->cue_stops.empty());
}

TEST(Timeline, EmptySceneInTheMiddleKeepsItsSegmentAndCues) {
    const std::vector<AnimationPtr> defs = {document({{3, false}, {0, false, "[1]"}, {2, false, "[0]"}})};
    auto t = build_timeline(defs);
    ASSERT_TRUE(t.ok()) << t.error().message;
    EXPECT_EQ(t->frames.size(), 5u);
    ASSERT_EQ(t->segments.size(), 3u);
    EXPECT_EQ(t->segments[1].start_frame, 3u);
    EXPECT_EQ(t->segments[1].frame_count, 0u);
    // Start frames need not be unique: the empty scene takes up no frames, so its successor also
    // starts at 3.
    EXPECT_EQ(t->segments[2].start_frame, 3u);
    EXPECT_EQ(t->pause_stops, (std::set<uint32_t>{2, 4}));  // none for the empty scene
    // Start plus cue: 3 + 1 from the empty scene and 3 + 0 from the last.
    EXPECT_EQ(t->cue_stops, (std::set<uint32_t>{4, 3}));
}

TEST(Timeline, CueStopsAreNotCheckedAgainstTheSceneAndWrapAround) {
    const std::vector<AnimationPtr> defs = {document({{2}}), document({{3, true, "[1, 7, 4294967295]"}})};
    auto t = build_timeline(defs);
    ASSERT_TRUE(t.ok()) << t.error().message;
    // Start 2: 3, 9 (past the last frame) and 2 + 4294967295 wrapped to 1.
    EXPECT_EQ(t->cue_stops, (std::set<uint32_t>{1, 3, 9}));
    // The segment keeps its cues relative to the scene; only cue_stops adds the start.
    EXPECT_EQ(t->segments[1].cue_frames, (std::vector<uint32_t>{1, 7, 4294967295u}));
}

TEST(Timeline, NotesStayAsTheDocumentGivesThem) {
    const std::vector<AnimationPtr> defs = {document({{4}}), document({{4, true, "[2]", R"([[3, 1, "later"], [0, 0, "first"]])"}})};
    auto t = build_timeline(defs);
    ASSERT_TRUE(t.ok()) << t.error().message;
    ASSERT_EQ(t->segments[1].notes.size(), 2u);
    // The note for frame 3 stays ahead of the one for frame 0, so notes are not sorted.
    EXPECT_EQ(t->segments[1].notes[0], (engine::document::Note{3, 1, "later"}));
    EXPECT_EQ(t->segments[1].notes[1].text, "first");
}

TEST(Timeline, EmptyDocumentsAreSkippedByTheFrameTable) {
    const std::vector<AnimationPtr> defs = {document({{0}}), document({{2}}), document({{0}}), document({{1}})};
    auto t = build_timeline(defs);
    ASSERT_TRUE(t.ok()) << t.error().message;
    // Skipped documents still count in the index, so it remains a position in `defs`.
    EXPECT_EQ(all_frames(t->frames), (std::vector<FrameRef>{{1, 0}, {1, 1}, {3, 0}}));
}

TEST(Timeline, RefusesNothingToPlayAndTooManyFrames) {
    const std::vector<AnimationPtr> empty = {document({{0, false}}), document({{0}})};
    auto t = build_timeline(empty);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message, "package has no frames to play");

    // Billions of declared frames cost no memory, but must fit the 32-bit global timeline.
    const std::vector<AnimationPtr> huge = {document({{4000000000u}})};
    auto h = build_timeline(huge);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->frames.size(), 4000000000u);
    EXPECT_EQ(h->frames[3999999999u], (FrameRef{0, 3999999999u}));
    // Each document fits alone; the sum, 4300000000, does not.
    const std::vector<AnimationPtr> too_many = {document({{4000000000u}}), document({{300000000u}})};
    auto m = build_timeline(too_many);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message, "package has more than 4294967295 frames");
}

}  // namespace
}  // namespace player::open
