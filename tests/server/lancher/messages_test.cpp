/*
 * Compares the JSON of build messages as exact text and checks how tree_message joins the scenes
 * of a document into one timeline. Documents are parsed by load, turned into a msg::Tree and
 * written by to_json. In the joined lists, frames are shifted by the lengths of the scenes before
 * and cue indices by the number of cues declared before, and entries are ordered by frame. The
 * lists inside each scene keep the scene's own numbering.
 */
#include "server/lancher/messages.h"

#include <gtest/gtest.h>

#include "server/subprocess_support.h"

namespace server::lancher {
namespace {

using engine::document::AnimationDef;

std::shared_ptr<const AnimationDef> load(std::string_view text) {
    auto r = AnimationDef::from_json(text);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return std::move(r).value();
}

TEST(BuildMessages, ExactTexts) {
    const std::pair<BuildProcessMsg, std::string> cases[] = {
        {msg::Config{24}, R"({"type":"config","fps":24})"},
        {msg::Done{0}, R"({"type":"done","exit_code":0})"},
        {msg::Done{-3}, R"({"type":"done","exit_code":-3})"},
        {msg::Done{}, R"({"type":"done","exit_code":null})"},
        {msg::Output{""}, R"({"type":"output","text":""})"},
        {msg::Output{"say \"hi\" \\ \t\x01\x1f\x7f é"}, "{\"type\":\"output\",\"text\":\"say \\\"hi\\\" \\\\ \\t\\u0001\\u001f\x7f é\"}"},
        {msg::Error{"a\r\nb\b\f"}, R"({"type":"error","text":"a\r\nb\b\f"})"},
        // Bytes that are not UTF-8 never stop the writer: each bad sequence becomes U+FFFD.
        {msg::Error{"bad \xff\xfe end"}, "{\"type\":\"error\",\"text\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\"}"},
        {msg::FileChanged{"scenes/a.vlpy"}, R"({"type":"file_changed","path":"scenes/a.vlpy"})"},
        {msg::FileChanged{"x\xc3"}, "{\"type\":\"file_changed\",\"path\":\"x\xEF\xBF\xBD\"}"},
    };
    for (const auto& [message, text] : cases) {
        EXPECT_EQ(to_json(message), text);
    }
    EXPECT_EQ(kind_of(msg::FileChanged{}), "file_changed");
    EXPECT_EQ(kind_of(msg::Tree{}), "tree");
}

TEST(BuildMessages, TreeOfOneScene) {
    // The cue and the rectangle's start both fall on frame 30, which is listed once among the key
    // frames. Frame 60 is the rectangle's end and also the last of the 61 frames.
    auto anim = load(R"({"version": 1, "scenes": [{"name": "intro", "width": 10, "height": 10,
        "background": "#000000", "frames": 61, "cues": [30], "notes": [[0, 0, "Welcome"]], "flow": true,
        "children": [0], "nodes": [{"kind": "rect", "x": 0, "y": 0, "w": 1, "h": 1, "fill": "#ffffff",
        "start": 30, "end": 60}]}]})");
    EXPECT_EQ(to_json(tree_message(*anim)),
              R"({"type":"tree","key_frames":[0,30,60],"cue_frames":[30],"notes":[[0,0,"Welcome"]],"frame_count":61,)"
              R"("scenes":[{"name":"intro","key_frames":[0,30,60],"cue_frames":[30],"flow":true,)"
              R"("notes":[[0,0,"Welcome"]],"frame_count":61,"info":[]}]})");
}

TEST(BuildMessages, TreeOffsetsCuesAndNotesAcrossScenes) {
    auto anim = load(testing::read_file(VL_TEST_DATA_DIR "/fixtures/cues_notes.json"));
    msg::Tree tree = tree_message(*anim);
    // Scene A is 10 frames long and declares the cues 5, 2, 5; B's cue 0 becomes 0 + 10. The
    // joined list is sorted and drops the repeated 5, unlike A's own list below.
    EXPECT_EQ(tree.cue_frames, (std::vector<uint32_t>{2, 5, 10}));
    // B's note takes cue index 0 + 3: A declares three cue entries, duplicates included.
    EXPECT_EQ(tree.notes, (std::vector<Note>{{3, 1, "a"}, {10, 3, "b \"q\"\t\\"}}));
    EXPECT_EQ(tree.frame_count, 30u);
    ASSERT_EQ(tree.scenes.size(), 2u);
    EXPECT_EQ(tree.scenes[0].cue_frames, (std::vector<uint32_t>{5, 2, 5}));
    EXPECT_EQ(tree.scenes[1].cue_frames, (std::vector<uint32_t>{0}));
    EXPECT_EQ(tree.scenes[1].notes, (std::vector<Note>{{0, 0, "b \"q\"\t\\"}}));

    // Fragments that span several fields check the order of the keys without spelling out the
    // whole text.
    const std::string json = to_json(tree);
    EXPECT_NE(json.find(R"("notes":[[3,1,"a"],[10,3,"b \"q\"\t\\"]],"frame_count":30,"scenes":[{"name":"A",)"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("cue_frames":[5,2,5],"flow":true,"notes":[[3,1,"a"]],"frame_count":10,"info":[{)"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("flow":false,"notes":[[0,0,"b \"q\"\t\\"]],"frame_count":20,"info":[]}]})"),
              std::string::npos)
        << json;
}

TEST(BuildMessages, NotesOnOneFrameKeepSceneAndDeclaredOrder) {
    auto scene = [](std::string name, int frames, std::string notes) {
        return R"({"name": ")" + name + R"(", "width": 4, "height": 4, "background": "#000000", "frames": )" +
               std::to_string(frames) + R"(, "notes": )" + notes + R"(, "children": [], "nodes": []})";
    };
    auto anim = load(R"({"version": 1, "scenes": [)" + scene("A", 5, R"([[5, 0, "a1"], [5, 0, "a2"], [1, 0, "a0"]])") +
                     "," + scene("B", 5, R"([[0, 0, "b1"], [0, 0, "b2"]])") + "]}");
    msg::Tree tree = tree_message(*anim);
    // Scene A has 5 frames, so B's notes at 0 move to 0 + 5 and meet A's notes at 5. Sorting by
    // frame has to be stable to keep a1, a2, b1, b2 in this order. The cue indices stay 0 because
    // A declares no cues.
    EXPECT_EQ(tree.notes, (std::vector<Note>{{1, 0, "a0"}, {5, 0, "a1"}, {5, 0, "a2"}, {5, 0, "b1"}, {5, 0, "b2"}}));
    EXPECT_TRUE(tree.cue_frames.empty());
}

}  // namespace
}  // namespace server::lancher
