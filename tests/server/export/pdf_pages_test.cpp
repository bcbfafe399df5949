// Which frames of a document become pages of the sequence PDF, and the product step's file.

#include "server/export/pdf_pages.h"

#include <gtest/gtest.h>

#include "server/export/docs_support.h"
#include "server/subprocess_support.h"

namespace server::exports {
namespace {

using engine::document::AnimationDef;
using server::testing::animation_json;
using server::testing::SceneSpec;
using server::testing::TempDir;

std::shared_ptr<const AnimationDef> load(const std::vector<SceneSpec>& scenes) {
    auto anim = AnimationDef::from_json(animation_json(scenes));
    EXPECT_TRUE(anim.ok()) << anim.error().message;
    return *anim;
}

std::vector<uint32_t> pages(const PageFrames& frames) {
    std::vector<uint32_t> v;
    for (size_t i = 0; i < frames.size(); ++i) v.push_back(frames[i]);
    return v;
}

std::vector<uint32_t> range(uint32_t n) {
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

TEST(PdfPages, Selections) {
    // Cues 30, 10, 30 and key frames 0, 5, 60.
    auto one = load({{.frames = 100, .cues = {30, 10, 30}, .span = std::pair{5u, 60u}}});
    EXPECT_EQ(pages(select_pages(*one, FrameSelection::CueFrames)), (std::vector<uint32_t>{10, 30}));
    EXPECT_EQ(pages(select_pages(*one, FrameSelection::CuePlusKeyFrames)), (std::vector<uint32_t>{0, 5, 10, 30, 60}));

    // Two scenes of 50 and 20 frames, each with the cue 10.
    auto two = load({{.frames = 50, .cues = {10}}, {.frames = 20, .cues = {10}}});
    EXPECT_EQ(pages(select_pages(*two, FrameSelection::CueFrames)), (std::vector<uint32_t>{10, 60}));
    EXPECT_EQ(pages(select_pages(*two, FrameSelection::AllFrames)), range(70));
    // Key frames: each scene's start, and the first scene's end meeting the second's start once.
    auto keyed = load({{.frames = 50, .span = std::pair{0u, 50u}}, {.frames = 20}});
    EXPECT_EQ(pages(select_pages(*keyed, FrameSelection::CuePlusKeyFrames)), (std::vector<uint32_t>{0, 50}));

    // A cue at the end of its scene is the next scene's first frame; past the last scene it stays.
    auto late = load({{.frames = 50, .cues = {50}}, {.frames = 20, .cues = {25}}});
    EXPECT_EQ(pages(select_pages(*late, FrameSelection::CueFrames)), (std::vector<uint32_t>{50, 75}));

    auto none = load({{.frames = 10}});
    EXPECT_EQ(select_pages(*none, FrameSelection::CueFrames).size(), 0u);

    // Every frame of the longest document, computed rather than stored.
    auto longest = load({{.frames = 0xFFFFFFFFu}});
    const PageFrames all = select_pages(*longest, FrameSelection::AllFrames);
    EXPECT_EQ(all.size(), 0xFFFFFFFFu);
    EXPECT_EQ(all[0xFFFFFFFEu], 0xFFFFFFFEu);
}

TEST(PdfPages, FailureKeepsThePreviousFile) {
    TempDir dir;
    auto tree = [&](const std::string& name, const std::string& text) {
        server::testing::write_file(dir.path() / name, text);
        return dir.path() / name;
    };
    const auto good = tree("good.json", animation_json({{.frames = 3, .cues = {1}}}));
    const auto bad = tree("bad.json", R"({"version": 1, "scenes": []})");
    const auto output = dir.path() / "out.pdf";
    server::testing::write_file(output, "previous export");

    base::Status failed = write_sequence_pdf(std::vector{good, bad}, FrameSelection::AllFrames, output);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "animation must contain at least one scene");
    EXPECT_EQ(server::testing::read_file(output), "previous export");

    failed = write_sequence_pdf(std::vector{dir.path() / "missing.json"}, FrameSelection::AllFrames, output);
    EXPECT_EQ(failed.error().message, "No such file or directory (os error 2)");

    ASSERT_TRUE(write_sequence_pdf(std::vector{good, good}, FrameSelection::AllFrames, output).ok());
    std::string pdf = server::testing::read_file(output);
    EXPECT_TRUE(pdf.starts_with("%PDF"));
    // Only the PDF is left beside the output: no temporary sibling.
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path().extension() != ".json";
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace server::exports
