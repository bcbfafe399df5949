#include "player/notes/notes.h"

#include <gtest/gtest.h>

#include "renderer_core/support/test_fonts.h"
#include "renderer_core/text_layout/text_layout.h"

namespace player::notes {
namespace {

namespace scene = renderer_core::scene;
using engine::document::Note;
using Texts = std::vector<std::string_view>;

TEST(NotesForSegment, SectionsEndWithTheirCue) {
    const std::vector<Note> notes = {{0, 0, "intro"}, {3, 1, "middle"}, {0, 0, "intro 2"}, {9, 2, "end"},
                                     {0, 7, "never"}};
    const std::vector<uint32_t> cues = {20, 10};  // order does not matter
    const std::pair<uint32_t, Texts> cases[] = {
        {0, {"intro", "intro 2"}}, {10, {"intro", "intro 2"}}, {11, {"middle"}},
        {20, {"middle"}},          {21, {"end"}},              {5000, {"end"}},
    };
    for (const auto& [frame, texts] : cases) EXPECT_EQ(notes_for_segment(cues, notes, frame), texts) << frame;

    EXPECT_EQ(notes_for_segment({}, notes, 99), (Texts{"intro", "intro 2"})) << "no cues: section 0 throughout";
    EXPECT_TRUE(notes_for_segment(cues, std::vector<Note>{{0, 1, "x"}}, 3).empty());
    // The views borrow the notes' own text.
    EXPECT_EQ(notes_for_segment(cues, notes, 0)[0].data(), notes[0].text.data());
}

class NotesScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test_support::init_test_resources(); }
};

TEST_F(NotesScene, OneTextNodeOfWrappedParagraphsOnDarkGrey) {
    const Texts texts = {"First note", "Second note"};
    scene::Scene strip = build_notes_scene(texts, 200, 80);
    EXPECT_EQ(strip.width, 200);
    EXPECT_EQ(strip.height, 80);
    EXPECT_EQ(strip.fill_color, (scene::Color{20 / 255.f, 20 / 255.f, 20 / 255.f, 235 / 255.f}));
    EXPECT_EQ(strip.camera.camera_zoom, 1);
    EXPECT_EQ(strip.camera.camera_x, 100);
    EXPECT_EQ(strip.camera.camera_y, 40);
    ASSERT_EQ(strip.children.size(), 1u);
    const auto& text = std::get<scene::Text>(strip.children[0].content);
    EXPECT_EQ(text.node_box.x, 16);
    EXPECT_EQ(text.node_box.y, 16);
    EXPECT_EQ(text.wrap, 168.0);
    EXPECT_EQ(text.text_align, scene::TextAlign::Left);
    ASSERT_EQ(text.children.size(), 2u);
    const auto& second = std::get<scene::TextSpan>(text.children[1]);
    EXPECT_EQ(second.id, 2u);
    EXPECT_EQ(*second.text, "Second note");
    EXPECT_EQ(*second.text_style.font_family.value, "sans-serif");
    EXPECT_EQ(second.text_style.font_size.value, 20);
    EXPECT_TRUE(second.text_style.fill_color.is_own());

    // The node's box is the measured text: two paragraphs, each within the wrap width.
    auto [w, h] = renderer_core::text_layout::measure_text(text.children, 168.f, scene::TextAlign::Left);
    EXPECT_EQ(text.node_box.width, w);
    EXPECT_EQ(text.node_box.height, h);
    EXPECT_LE(w, 168);
    auto [w1, h1] = renderer_core::text_layout::measure_text({text.children[0]}, 168.f, scene::TextAlign::Left);
    EXPECT_GT(h, 1.5 * h1);

    EXPECT_EQ(std::get<scene::Text>(build_notes_scene(texts, 20, 80).children[0].content).wrap, 1.0);
}

}  // namespace
}  // namespace player::notes
