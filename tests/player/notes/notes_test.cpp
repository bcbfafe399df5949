#include "player/notes/notes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "renderer_core/support/test_fonts.h"
#include "renderer_core/text_layout/text_layout.h"
#include "renderer_raster/render/raster_renderer.h"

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

const scene::Text& text_node(const scene::Scene& strip) { return std::get<scene::Text>(strip.children.at(0).content); }

std::vector<std::string> span_texts(const scene::Scene& strip) {
    std::vector<std::string> out;
    for (const auto& child : text_node(strip).children) out.push_back(*std::get<scene::TextSpan>(child).text);
    return out;
}

// `bytes` bytes of ordinary sentences, a line break after every tenth.
std::string prose(size_t bytes) {
    const std::string sentence = "Three shapes slide in and settle in a row, then the code appears. ";
    std::string text;
    for (size_t i = 0; text.size() < bytes; ++i) text += sentence + (i % 10 == 9 ? "\n" : "");
    return text;
}

std::string repeat(std::string_view piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The strip as it would be with every text whole: the same scene with uncut spans, its box the
// whole text's measure.
scene::Scene uncut(scene::Scene strip, const Texts& texts) {
    auto& text = std::get<scene::Text>(strip.children[0].content);
    const auto style = std::get<scene::TextSpan>(text.children.at(0)).text_style;
    text.children.clear();
    for (size_t i = 0; i < texts.size(); ++i) {
        scene::TextSpan span;
        span.id = i + 1;
        span.text = scene::make_text(std::string(texts[i]));
        span.text_style = style;
        text.children.emplace_back(std::move(span));
    }
    auto [w, h] = renderer_core::text_layout::measure_text(text.children, float(*text.wrap), scene::TextAlign::Left);
    text.node_box.width = std::max(double(w), 1.0);
    text.node_box.height = std::max(double(h), 1.0);
    return strip;
}

std::vector<uint32_t> pixels(const scene::Scene& strip) {
    std::vector<uint32_t> words(size_t(strip.width) * size_t(strip.height));
    EXPECT_TRUE(renderer_raster::render::render_scene_to_buffer(strip, uint32_t(strip.width), uint32_t(strip.height),
                                                                words)
                    .ok());
    return words;
}

TEST_F(NotesScene, LongNotesAreCutWhereTheStripEndsWithoutChangingWhatItShows) {
    const std::string long_text = prose(30000), other = "A note below the long one.";
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back("Note " + std::to_string(i));
    // Marks first: the text's first characters fill little of a line.
    std::string marks = "a";
    for (int i = 0; i < 24; ++i) marks += "\xCC\x81";
    const std::string marked = marks + long_text;
    // A word wider than the strip amid the text: its line leaves the strip, and the text goes on
    // below it.
    const std::string wide_word = "Before it " + std::string(150, 'w') + " and after it. " + long_text;
    const struct Case {
        const char* name;
        Texts texts;
        uint32_t width, height;
    } cases[] = {
        {"one long paragraph", {long_text, other}, 480, 118},
        {"a short note, then a long one", {"Before it.", "", long_text}, 960, 237},
        {"many short notes", Texts(many.begin(), many.end()), 512, 84},
        {"a narrow strip", {long_text}, 120, 80},
        {"zero-width marks before the text", {marked, other}, 480, 118},
        {"a word wider than the strip", {wide_word}, 480, 118},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const scene::Scene strip = build_notes_scene(c.texts, c.width, c.height);
        const std::vector<std::string> kept = span_texts(strip);
        ASSERT_FALSE(kept.empty());
        // Each kept text is the start of its note, in order, and the notes are cut short.
        size_t kept_bytes = 0, all_bytes = 0;
        size_t next = 0;
        for (const std::string& part : kept) {
            while (next < c.texts.size() && c.texts[next].empty()) ++next;
            ASSERT_LT(next, c.texts.size());
            EXPECT_TRUE(c.texts[next++].starts_with(part));
            kept_bytes += part.size();
        }
        for (auto t : c.texts) all_bytes += t.size();
        EXPECT_LT(kept_bytes, all_bytes / 2);
        // What is cut lies below the strip: the pixels are those of the whole text.
        EXPECT_EQ(pixels(strip), pixels(uncut(strip, c.texts)));
    }
}

TEST_F(NotesScene, WorkIsBoundedByTheStripNotByTheNotes) {
    // 64 MiB in one paragraph and a million more notes: what is kept, and so what is laid out
    // and drawn at every redraw, depends on the strip's size alone. (Laying all of it out would
    // take minutes and gigabytes.)
    const std::string huge = prose(size_t(64) << 20);
    std::vector<std::string_view> texts = {huge};
    texts.insert(texts.end(), 1000000, std::string_view("another note"));
    for (auto [width, height] : {std::pair{1920u, 237u}, std::pair{200u, 80u}, std::pair{20u, 540u}}) {
        const scene::Scene strip = build_notes_scene(texts, width, height);
        const std::vector<std::string> kept = span_texts(strip);
        ASSERT_EQ(kept.size(), 1u) << "the notes after the cut one lie below the strip";
        EXPECT_TRUE(huge.starts_with(kept[0]));
        // At most a line per 10 px of height, each at most a character per pixel of width.
        EXPECT_LE(kept[0].size(), 4 * (height / 10 + 1) * (width + 1)) << width << "x" << height;
        EXPECT_GT(kept[0].size(), 0u);
    }
}

// How many pixels of two strips differ: 0 when they look the same.
size_t differing_pixels(const scene::Scene& a, const scene::Scene& b) {
    const std::vector<uint32_t> pa = pixels(a), pb = pixels(b);
    if (pa.size() != pb.size()) return std::max(pa.size(), pb.size());
    size_t differ = 0;
    for (size_t i = 0; i < pa.size(); ++i) differ += pa[i] != pb[i];
    return differ;
}

// Lines wider than the strip in either direction: a right-to-left line starts at its right end,
// so what shows at the strip's left edge is the end of the line's text. Whatever the whole text
// shows in the strip still shows once it is cut.
TEST_F(NotesScene, LinesWiderThanTheStripShowTheSameInEitherDirection) {
    const std::string arabic = repeat("تنزلقثلاثةأشكالإلىالداخلوتستقر", 40);
    const std::string hebrew = repeat("שלושצורותמחליקותפנימהומתייצבות", 40);
    const std::string latin = repeat("threeshapesslideinandsettle", 40);
    const std::string mixed_word = repeat("slide" "שלוש" "تنزلق", 120);
    const std::string mixed_prose =
        repeat("Three shapes (שלוש צורות) slide in, تنزلق ثلاثة أشكال, and settle. ", 60);
    const std::string rtl_prose = repeat("שלוש צורות מחליקות פנימה ומתייצבות. ", 60);
    const std::string prose_after = " and after it. " + prose(3000);
    const struct Case {
        const char* name;
        std::string text;
        uint32_t width, height;
        bool cut;  // the strip shows only part of the text
    } cases[] = {
        {"Arabic without a break", arabic, 480, 118, false},
        {"Hebrew without a break", hebrew, 480, 118, false},
        {"Hebrew without a break, full HD", repeat(hebrew, 4), 1920, 237, false},
        {"Arabic without a break, narrow", arabic, 200, 80, false},
        {"Latin without a break", latin, 480, 118, false},
        {"one word of both directions", mixed_word, 480, 118, false},
        {"prose of both directions", mixed_prose, 480, 118, true},
        {"a long Arabic word amid Latin text", "Before it " + arabic + prose_after, 480, 118, true},
        {"a long Hebrew word amid Latin text", "Before it " + hebrew + prose_after, 960, 237, true},
        {"a long Latin word amid Hebrew text", "שלוש צורות " + latin + " " + rtl_prose, 480, 118, true},
        {"a long Arabic word amid Hebrew text", "שלוש צורות " + arabic + " " + rtl_prose, 480, 118, true},
        // The wide line is the last one the strip shows, and the text is cut after it.
        {"Hebrew without a break, on the last line", hebrew + prose_after, 480, 30, true},
        {"a long Arabic word on the last line", "Before it " + arabic + prose_after, 480, 50, true},
        {"a long Latin word on the last line", "Before it " + latin + prose_after, 480, 50, true},
        {"one word of both directions on the last line", mixed_word + prose_after, 480, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Texts texts = {c.text, "A note below it."};
        const scene::Scene strip = build_notes_scene(texts, c.width, c.height);
        const std::vector<std::string> kept = span_texts(strip);
        ASSERT_FALSE(kept.empty());
        EXPECT_TRUE(c.text.starts_with(kept[0]));
        EXPECT_EQ(kept.size() == 1 && kept[0].size() < c.text.size(), c.cut);
        EXPECT_LE(kept[0].size(), 4 * (c.height / 10 + 2) * (c.width + 1));
        EXPECT_EQ(differing_pixels(strip, uncut(strip, texts)), 0u);
        // Alone, the text's last line is the last one shown.
        const Texts alone = {c.text};
        const scene::Scene strip_alone = build_notes_scene(alone, c.width, c.height);
        EXPECT_TRUE(c.text.starts_with(span_texts(strip_alone).at(0)));
        EXPECT_EQ(differing_pixels(strip_alone, uncut(strip_alone, alone)), 0u);
    }
    // Of a wide line with nothing below it, only what shows is kept (it is drawn at every redraw).
    EXPECT_LT(span_texts(build_notes_scene(Texts{latin}, 480, 118)).at(0).size(), latin.size() / 2);

    // A line that goes on past all that the strip can lay out ends where that stops: the strip
    // shows what its laid-out part shows, never nothing.
    const std::string endless = repeat(hebrew, 2000);
    for (uint32_t width : {480u, 1920u}) {
        SCOPED_TRACE(width);
        const std::string_view text = endless;
        const scene::Scene strip = build_notes_scene({&text, 1}, width, 118);
        const std::vector<std::string> kept = span_texts(strip);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(endless.starts_with(kept[0]));
        EXPECT_LE(kept[0].size(), 4 * (118 / 10 + 2) * (width + 1));
        EXPECT_GT(differing_pixels(strip, uncut(strip, {""})), 1000u) << "the strip shows no text";
    }
}

// Notes that no line break can split, or whose characters have no width. What the strip shows
// of them is laid out and kept, not the notes: a line longer than the strip is cut where it
// leaves it, and characters without width count as if they had one (a run of them that no
// script needs ends the text).
TEST_F(NotesScene, NotesWithoutBreaksOrWidthAreCutToWhatTheStripShows) {
    const std::string unbroken = std::string(size_t(10) << 20, 'x');
    const std::string zero_width = repeat("\u200b", 2000000);
    const std::string stacked = "a" + repeat("\u0301", 2000) + " and more text";
    const struct Case {
        const char* name;
        std::string text;
        uint32_t width, height;
        // What the strip must look like: the text as far as it shows, uncut.
        std::string shows;
    } cases[] = {
        {"10 MB without a break", unbroken, 960, 118, std::string(2000, 'x')},
        {"10 MB without a break, full HD", unbroken, 1920, 237, std::string(4000, 'x')},
        {"10 MB without a break after a word", "Look: " + unbroken + " gone", 480, 118, "Look: " + std::string(1000, 'x')},
        {"2,000,000 zero-width spaces", "Here" + zero_width + " gone", 960, 118, "Here"},
        {"a letter with 2,000 accents", stacked, 960, 118, "a" + repeat("\u0301", 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const std::string_view text = c.text;
        const scene::Scene strip = build_notes_scene({&text, 1}, c.width, c.height);
        // Minutes before the text was bounded; a generous limit that only catches that.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        const std::vector<std::string> kept = span_texts(strip);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(c.text.starts_with(kept[0]));
        EXPECT_LE(kept[0].size(), 4 * (c.height / 10 + 2) * (c.width + 1));
        const Texts shows = {c.shows};
        EXPECT_EQ(pixels(strip), pixels(uncut(strip, shows)));
    }
}

}  // namespace
}  // namespace player::notes
