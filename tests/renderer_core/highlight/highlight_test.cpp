/*
 * Checks how syntax and theme names resolve, and what colour ranges highlight_text gives for text
 * in several languages. The fixture loads the default sets before its tests run, since
 * highlighting depends on them, and the death test at the end covers the case where they are not
 * loaded. The two plain lookup tests build small sets by hand instead, so their results don't
 * depend on the shipped definitions. Range lists are either compared whole or read through the
 * helpers, which treat an entry as a start offset whose colour holds until the next entry.
 */
#include "renderer_core/highlight/highlight.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace renderer_core::highlight {
namespace {

// These are the exact colours expected from the InspiredGitHub theme, alpha included, so a change
// to that theme's data changes them too.
constexpr Rgba8 kNormal{0x32, 0x32, 0x32, 255};
constexpr Rgba8 kComment{0x96, 0x98, 0x96, 255};
constexpr Rgba8 kString{0x18, 0x36, 0x91, 255};
constexpr Rgba8 kKeyword{0xa7, 0x1d, 0x5d, 255};

class HighlightTest : public ::testing::Test {
protected:
    void SetUp() override { sets_ = &load_default_sets(); }
    const std::string& syntax_name(std::string_view language) const {
        // find_syntax gives an index, not a name; the element there is read without a bounds
        // check, so the index has to be valid even for unknown languages.
        return sets_->syntax_set.syntaxes[find_syntax(sets_->syntax_set, language)].name;
    }
    const DefaultSets* sets_ = nullptr;
};

// The colour in effect at byte `offset`: the last entry not after it.
Rgba8 color_at(const std::vector<HighlightRange>& ranges, std::size_t offset) {
    // Transparent black is returned when no entry covers the offset, and it equals none of the
    // four expected colours. With entries at 0 and 2, offset 1 gives the first colour and offset 2
    // the second. The loop relies on ascending offsets.
    Rgba8 c{0, 0, 0, 0};
    for (const HighlightRange& r : ranges)
        if (r.offset <= offset) c = r.color;
    return c;
}

void expect_well_formed(const std::vector<HighlightRange>& ranges, std::string_view text) {
    // A failed ASSERT leaves this helper but not the calling test; it keeps front() and back()
    // below from running on an empty list.
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front().offset, 0u);
    // Strictly ascending, so two entries may not share an offset.
    for (std::size_t i = 1; i < ranges.size(); ++i) EXPECT_LT(ranges[i - 1].offset, ranges[i].offset);
    // A final newline opens no further piece: an entry at text.size() would be wrong, and the loop
    // below stops at the same bound.
    EXPECT_LT(ranges.back().offset, text.size());
    // Every line starts a piece of its own.
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos && nl + 1 < text.size();
         nl = text.find('\n', nl + 1))
        EXPECT_TRUE(std::ranges::any_of(ranges, [&](const HighlightRange& r) { return r.offset == nl + 1; }))
            << "line at " << nl + 1;
}

TEST_F(HighlightTest, DefaultSetsHoldOurSyntaxAndTheme) {
    EXPECT_EQ(syntax_name("Plain Text"), "Plain Text");
    EXPECT_EQ(find_theme(sets_->theme_set, "InspiredGitHub"), "InspiredGitHub");
    EXPECT_GT(sets_->syntax_set.syntaxes.size(), 100u);
    // Comparing addresses shows that a second load returns the same object rather than a fresh
    // copy.
    EXPECT_EQ(&load_default_sets(), sets_);
}

TEST_F(HighlightTest, SyntaxLookup) {
    const std::pair<const char*, const char*> cases[] = {
        {"py", "Python"},      {"PY", "Python"},      {"python", "Python"}, {"PyThOn", "Python"},
        {"rs", "Rust"},        {"RUST", "Rust"},      {"txt", "Plain Text"}, {"no such language", "Plain Text"},
        {"", "Plain Text"},    {"Makefile", "Makefile"},
        {"h", "C++"},  // C, C++ and others list "h": the preferred definition comes last and wins
    };
    for (auto [language, name] : cases) EXPECT_EQ(syntax_name(language), name) << language;
}

TEST(SyntaxLookup, LaterDefinitionWinsAndExtensionBeforeName) {
    // Indices run from 0 to 3. "X" matches the extension of both 1 and 2, so 2 is the answer,
    // while "z" matches nothing and gives 0, where Plain Text stands.
    SyntaxSet set{{{"Plain Text", {"txt"}}, {"First", {"x"}}, {"Second", {"x"}}, {"x", {"y"}}}};
    EXPECT_EQ(find_syntax(set, "X"), 2u);  // extension "x" beats the definition named "x"
    EXPECT_EQ(find_syntax(set, "y"), 3u);
    EXPECT_EQ(find_syntax(set, "first"), 1u);
    EXPECT_EQ(find_syntax(set, "z"), 0u);
}

TEST(ThemeLookup, ExactElseInspiredGitHubElseFirstByBytes) {
    ThemeSet set{{"Monokai", "InspiredGitHub", "Breeze Light"}};
    EXPECT_EQ(find_theme(set, "Monokai"), "Monokai");
    // Unlike syntax names, theme names match by exact case.
    EXPECT_EQ(find_theme(set, "monokai"), "InspiredGitHub");
    EXPECT_EQ(find_theme(set, "nope"), "InspiredGitHub");
    // With no InspiredGitHub in the set the smallest name is taken, not the first listed: 'Z'
    // (0x5A) is below 'a' (0x61).
    ThemeSet other{{"b", "Zed", "a"}};
    EXPECT_EQ(find_theme(other, "nope"), "Zed");  // upper case sorts first in byte order
}

TEST_F(HighlightTest, PlainTextLinesStartAtEachLine) {
    EXPECT_TRUE(highlight_text("", "py", "InspiredGitHub").empty());
    // The newline belongs to the line it ends, so "b" starts at byte 2. Both entries have the same
    // colour and are still not merged across the line end.
    EXPECT_EQ(highlight_text("a\nb", "unknown", "InspiredGitHub"),
              (std::vector<HighlightRange>{{0, kNormal}, {2, kNormal}}));
    // An empty line still gets an entry for its newline.
    EXPECT_EQ(highlight_text("a\n\nb\n", "txt", "unknown theme"),
              (std::vector<HighlightRange>{{0, kNormal}, {2, kNormal}, {3, kNormal}}));
}

TEST_F(HighlightTest, OffsetsAreUtf8BytesOnMultiByteLines) {
    // "é" and "ü" take two bytes (one UTF-16 unit), "𝄞" four bytes (two units).
    const std::string text = "x = \"é𝄞\"  # ü\nimport os\n";
    auto ranges = highlight_text(text, "py", "InspiredGitHub");
    expect_well_formed(ranges, text);
    std::size_t quote = text.find('"');
    // The opening quote is at byte 4, é fills 5 to 6, the clef 7 to 10, the closing quote is 11
    // and the hash 14. Counted in UTF-16 units the hash would be at 11, so an offset in the wrong
    // unit shows here.
    std::size_t hash = text.find('#');
    EXPECT_TRUE(std::ranges::any_of(ranges, [&](const HighlightRange& r) { return r.offset == quote; }));
    EXPECT_TRUE(std::ranges::any_of(ranges, [&](const HighlightRange& r) { return r.offset == hash; }));
    EXPECT_EQ(color_at(ranges, quote), kString);
    EXPECT_EQ(color_at(ranges, text.find("\"  #")), kString);
    EXPECT_EQ(color_at(ranges, hash), kComment);
    // One past the start of ü is its second byte, which must still fall within the comment's
    // range.
    EXPECT_EQ(color_at(ranges, text.find("ü") + 1), kComment);
    EXPECT_EQ(color_at(ranges, text.find("import")), kKeyword);
    EXPECT_EQ(color_at(ranges, 0), kNormal);
}

TEST_F(HighlightTest, CommentSpanningLines) {
    // The second line starts at byte 14, inside the comment, so a new entry is needed there
    // although the colour stays the same. The text also covers a CRLF ending and a last line
    // without a newline.
    const std::string text = "int a; /* one\ntwo */ return b;\r\nx";
    auto ranges = highlight_text(text, "CPP", "InspiredGitHub");
    expect_well_formed(ranges, text);
    EXPECT_EQ(color_at(ranges, text.find("one")), kComment);
    EXPECT_EQ(color_at(ranges, text.find("two")), kComment) << "the state carries over the line end";
    EXPECT_EQ(color_at(ranges, text.find("*/") + 1), kComment);
    EXPECT_EQ(color_at(ranges, text.find("return")), kKeyword);
}

TEST_F(HighlightTest, UnknownOrMiscasedThemeFallsBackToInspiredGitHub) {
    const std::string text = "# note\n";
    auto expected = highlight_text(text, "py", "InspiredGitHub");
    EXPECT_EQ(highlight_text(text, "py", "no such theme"), expected);
    EXPECT_EQ(highlight_text(text, "py", "inspiredgithub"), expected);
    // Without this check the test would also pass if the theme argument were ignored altogether.
    EXPECT_NE(highlight_text(text, "py", "Monokai"), expected);
}

TEST_F(HighlightTest, ThreadsAgreeWithOneThread) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "def f" + std::to_string(i) + "(x):\n    return \"s\" + x  # c\n";
    // The single-threaded result is the reference for the 8 × 5 = 40 concurrent runs below.
    const auto expected = highlight_text(text, "py", "InspiredGitHub");
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                if (highlight_text(text, "py", "InspiredGitHub") != expected) ++mismatches;
        });
    // All threads must be joined before the count is read, and before the locals they capture by
    // reference go away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(HighlightDeathTest, UseBeforeLoadingIsAnInternalFault) {
    // The threadsafe style runs the test binary again for the child; a plain fork would inherit
    // sets that earlier tests had loaded. For the same reason this is a TEST without the fixture,
    // whose SetUp loads them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing loaded yet
    EXPECT_DEATH(highlight_text("x", "py", "InspiredGitHub"), "Resources::init\\(\\) must be called before rendering");
}

}  // namespace
}  // namespace renderer_core::highlight
