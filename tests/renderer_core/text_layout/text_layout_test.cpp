/*
 * Tests text layout from the joining of span texts up to complete lines with wrapping, alignment,
 * right-to-left text and shared use by threads. Tests that need fonts use the TextLayoutTest
 * fixture, which sets up the test fonts before the first layout; the span helpers are tested
 * without it. Finished lines live in one cache for the whole process, so tests that count entries
 * compare with the size taken just before and need a line that is not stored yet. Equal line
 * pointers in two results mean that the cached line was reused.
 */
#include "renderer_core/text_layout/text_layout.h"

#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "renderer_core/support/test_fonts.h"
#include "renderer_core/text_layout/text_support.h"

namespace renderer_core::text_layout {
namespace {

using scene::TextAlign;
using test_support::line_child;
using test_support::make_span;
using test_support::span_child;
using test_support::SpanSpec;

constexpr float kEps = 1e-3f;
const char* const kMono = "DejaVu Sans Mono";

class TextLayoutTest : public ::testing::Test {
protected:
    // Runs once per suite and not per test. TextLayoutDeathTest is an alias of this class with its
    // own suite name, so a full run comes through here twice.
    static void SetUpTestSuite() { test_support::init_test_resources(); }

    static LayoutResult layout(std::vector<scene::TextChild> children, std::optional<float> max_width = std::nullopt,
                               TextAlign align = TextAlign::Left) {
        return layout_text(children, max_width, align);
    }
    // Measured without wrapping or alignment. With the fixed-width font, the width of a single
    // letter serves as the unit for expected positions.
    static float width_of(const SpanSpec& s) { return measure_text({span_child(s)}, std::nullopt, TextAlign::Left).first; }
    // The borrow is a temporary that ends with this statement. Keeping it alive would make the
    // next layout on the thread fail, as the death test at the end shows.
    static uint64_t generation() { return EngineBorrow()->font_generation(); }

    // Distinct baselines of a line, top to bottom.
    static std::vector<float> baselines(const CachedLine& l) {
        std::vector<float> out;
        for (const auto& g : l.glyphs)
            if (out.empty() || out.back() != g.baseline) out.push_back(g.baseline);
        return out;
    }
    // The pointers lead into the line's glyph list, so the layout result has to stay alive while
    // they are used.
    static std::vector<const glyph_cache::CachedGlyph*> on_baseline(const CachedLine& l, float baseline) {
        std::vector<const glyph_cache::CachedGlyph*> out;
        for (const auto& g : l.glyphs)
            if (g.baseline == baseline) out.push_back(&g);
        return out;
    }
    // The outline moved so that the glyph's pen position and baseline are the origin.
    static path_utils::PathVerbs at_origin(const glyph_cache::CachedGlyph& g) {
        path_utils::PathVerbs v = g.verbs();
        for (auto& p : v) {
            // Shifts all three points whatever the verb uses. The unused ones, which now hold
            // minus the pen position, are set back to zero below; otherwise two equal glyphs at
            // different places would compare as different.
            p.x1 -= g.x, p.x2 -= g.x, p.x3 -= g.x;
            p.y1 -= g.baseline, p.y2 -= g.baseline, p.y3 -= g.baseline;
            if (p.kind == path_utils::PathVerb::Kind::Close) p = path_utils::PathVerb::close();
            // Moves and lines use one point and quadratic curves two; cubic curves use all three
            // and need no reset.
            if (p.kind == path_utils::PathVerb::Kind::MoveTo || p.kind == path_utils::PathVerb::Kind::LineTo)
                p.x2 = p.y2 = p.x3 = p.y3 = 0;
            if (p.kind == path_utils::PathVerb::Kind::QuadTo) p.x3 = p.y3 = 0;
        }
        return v;
    }
    static bool same_outline(const path_utils::PathVerbs& a, const path_utils::PathVerbs& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].kind != b[i].kind || std::fabs(a[i].x1 - b[i].x1) > kEps || std::fabs(a[i].y1 - b[i].y1) > kEps ||
                std::fabs(a[i].x2 - b[i].x2) > kEps || std::fabs(a[i].y2 - b[i].y2) > kEps ||
                std::fabs(a[i].x3 - b[i].x3) > kEps || std::fabs(a[i].y3 - b[i].y3) > kEps)
                return false;
        return true;
    }
    static path_utils::PathVerbs single_glyph(const SpanSpec& s) {
        auto r = layout({span_child(s)});
        EXPECT_EQ(r.lines[0]->glyphs.size(), 1u);
        return at_origin(r.lines[0]->glyphs[0]);
    }
};

// A zero-width non-joiner of three bytes goes between neighbouring spans and counts as part of the
// span before it. With "ab" and "cd" the first range is 0 to 2 + 3 = 5 and the second 5 to 7.
// Offsets are bytes, so the two-byte é also ends at 5. An empty last span still gets its empty
// range, 3 to 3.
TEST(SpanText, JoinsSpansWithNonJoiner) {
    struct Case {
        std::vector<std::string> texts;
        std::string text;
        std::vector<SpanRange> ranges;
    };
    // The literals are split after the joiner because a hex escape takes every hex digit that
    // follows, and the c of "cd" would become part of it.
    const Case cases[] = {
        {{}, "", {}},
        {{"abc"}, "abc", {{0, 3, 0}}},
        {{"ab", "cd"}, "ab\xE2\x80\x8C" "cd", {{0, 5, 0}, {5, 7, 1}}},
        {{"a", "", "b"}, "a\xE2\x80\x8C\xE2\x80\x8C" "b", {{0, 4, 0}, {4, 7, 1}, {7, 8, 2}}},
        {{"", ""}, "\xE2\x80\x8C", {{0, 3, 0}, {3, 3, 1}}},
        {{"é", "x"}, "\xC3\xA9\xE2\x80\x8C" "x", {{0, 5, 0}, {5, 6, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<scene::TextSpan> spans;
        for (const auto& t : c.texts) spans.push_back(make_span({t}));
        // Pointers are taken in a second pass, once the vector has stopped growing and its
        // elements no longer move.
        std::vector<const scene::TextSpan*> refs;
        for (const auto& s : spans) refs.push_back(&s);
        SpanText st = build_span_text(refs);
        EXPECT_EQ(st.text, c.text);
        EXPECT_EQ(st.ranges, c.ranges) << c.text;
    }
}

// Spans are collected depth first, in reading order. The last number given to make_span is the
// span's id.
TEST(CollectSpans, FlattensGroupsAndTagsTargets) {
    scene::TextGroup inner;
    inner.id = 5;
    inner.children = {make_span({"b", 16, "x", 400, false, 6}), make_span({"c", 16, "x", 400, false, 7})};
    scene::TextGroup outer;
    outer.id = 1;
    outer.children = {make_span({"a", 16, "x", 400, false, 2}), inner, make_span({"d", 16, "x", 400, false, 8})};
    scene::TextChild child = outer;

    std::vector<const scene::TextSpan*> spans;
    collect_spans(child, spans);
    std::string order;
    for (auto* s : spans) order += *s->text;
    EXPECT_EQ(order, "abcd");

    struct Case {
        uint64_t target;
        bool inside;
        std::string flagged;
    };
    // A target can be a group, which flags all spans below it (5 gives "bc"), or a single span. An
    // unknown id flags nothing, unless the caller says it is already inside the target; then all
    // spans are flagged.
    const Case cases[] = {{5, false, "bc"}, {2, false, "a"}, {1, false, "abcd"}, {7, false, "c"},
                          {99, false, ""},  {99, true, "abcd"}};
    for (const Case& c : cases) {
        std::vector<std::pair<bool, const scene::TextSpan*>> tagged;
        collect_spans_tagged(child, c.target, c.inside, tagged);
        // Spans that are not flagged are returned too, so the size is 4 in every case.
        ASSERT_EQ(tagged.size(), 4u);
        std::string flagged;
        for (auto& [f, s] : tagged)
            if (f) flagged += *s->text;
        EXPECT_EQ(flagged, c.flagged) << "target " << c.target;
    }
}

TEST_F(TextLayoutTest, EmptyInputs) {
    auto none = layout({});
    EXPECT_TRUE(none.lines.empty());
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);

    const size_t before = glyph_cache::cache().size();
    scene::TextGroup empty_group;
    auto r = layout({empty_group, span_child({""}), line_child({{""}}), span_child({"x"})});
    // A child without text still gets a line, so line i always belongs to child i. Such lines have
    // no height and do not push the following ones down.
    ASSERT_EQ(r.lines.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(r.lines[i]->glyphs.empty());
        EXPECT_EQ(r.lines[i]->height, 0);
        EXPECT_EQ(r.lines[i]->width, 0);
    }
    EXPECT_GT(r.lines[3]->height, 0);
    EXPECT_EQ(r.height, r.lines[3]->height);
    EXPECT_EQ(glyph_cache::cache().size(), before + 1);  // only the "x" line was stored
}

TEST_F(TextLayoutTest, JoinerOnlyLineHasHeightAndIsCached) {
    const size_t before = glyph_cache::cache().size();
    // Two empty spans still have the joiner between them, so the text is not empty and goes
    // through real layout, unlike the single empty span above. Size 17 occurs nowhere else in
    // these tests, so the line cannot be in the cache already.
    auto r = layout({line_child({{"", 17}, {"", 17}})});
    ASSERT_EQ(r.lines.size(), 1u);
    const CachedLine& l = *r.lines[0];
    EXPECT_GT(l.height, 0);
    EXPECT_EQ(l.width, 0);
    EXPECT_EQ(baselines(l).size(), 1u);
    // The joiner keeps a blank glyph of span 0 (it belongs to the span before it).
    ASSERT_EQ(l.glyphs.size(), 1u);
    EXPECT_EQ(l.glyphs[0].span, 0u);
    EXPECT_TRUE(l.glyphs[0].verbs().empty());
    EXPECT_EQ(glyph_cache::cache().size(), before + 1);
}

TEST_F(TextLayoutTest, GlyphsCarrySpansAndClusterOffsets) {
    auto r = layout({line_child({{"ab"}, {"cd"}})});
    const CachedLine& l = *r.lines[0];
    ASSERT_EQ(l.glyphs.size(), 5u);  // a, b, joiner, c, d
    const uint32_t spans[] = {0, 0, 0, 1, 1};
    // Byte offsets into the joined text of the whole line, not into the span: the joiner starts at
    // 2 and takes three bytes, so "c" is at 5.
    const uint32_t offsets[] = {0, 1, 2, 5, 6};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(l.glyphs[i].span, spans[i]) << i;
        EXPECT_EQ(l.glyphs[i].cluster_offset, offsets[i]) << i;
    }
    EXPECT_TRUE(l.glyphs[2].verbs().empty());
    EXPECT_FLOAT_EQ(l.glyphs[2].x, l.glyphs[3].x);  // the joiner has no advance
    ASSERT_EQ(l.span_metrics.size(), 2u);
    EXPECT_TRUE(l.span_metrics[0].has_value());
    EXPECT_TRUE(l.span_metrics[1].has_value());
    // Every glyph but the joiner must have an outline.
    for (const auto& g : l.glyphs) EXPECT_FALSE(g.verbs().empty() && g.cluster_offset != 2);
}

TEST_F(TextLayoutTest, HardBreakMakesTwoVisualLines) {
    auto one = layout({span_child({"ab"})});
    auto two = layout({span_child({"ab\ncd"})});
    const CachedLine& l = *two.lines[0];
    auto bl = baselines(l);
    ASSERT_EQ(bl.size(), 2u);
    // The height of a line covers all its visual lines, while its width is that of the widest,
    // here "ab". The newline itself takes offset 2, so "c" starts at 3.
    EXPECT_FLOAT_EQ(l.height, 2 * one.lines[0]->height);
    EXPECT_FLOAT_EQ(bl[1] - bl[0], one.lines[0]->height);
    auto second = on_baseline(l, bl[1]);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0]->x, 0);
    EXPECT_EQ(second[0]->cluster_offset, 3u);
    EXPECT_FLOAT_EQ(second[0]->line_top, one.lines[0]->height);
    EXPECT_FLOAT_EQ(l.width, one.width);
    // No maximum width: a long text stays on one visual line.
    auto wide = layout({span_child({"a long sentence that is never wrapped without a width"})});
    EXPECT_EQ(baselines(*wide.lines[0]).size(), 1u);
}

TEST_F(TextLayoutTest, WrappingHangsTrailingSpaces) {
    const float adv = width_of({"a", 20, kMono});
    // "aaa   bbb" at 5 advances: the three spaces stay on the first line and do not count.
    auto r = layout({span_child({"aaa   bbb", 20, kMono})}, 5 * adv);
    const CachedLine& l = *r.lines[0];
    auto bl = baselines(l);
    ASSERT_EQ(bl.size(), 2u);
    // Three letters and three spaces make 6 advances, more than the limit of 5, yet no space moves
    // to the second line. The width counts the letters alone.
    EXPECT_EQ(on_baseline(l, bl[0]).size(), 6u);
    auto second = on_baseline(l, bl[1]);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_NEAR(second[0]->x, 0, kEps);
    EXPECT_NEAR(l.width, 3 * adv, kEps);
    EXPECT_NEAR(r.width, 3 * adv, kEps);
    // Trailing spaces do not count without wrapping either.
    EXPECT_NEAR(width_of({"abc   ", 20, kMono}), 3 * adv, kEps);
}

TEST_F(TextLayoutTest, DegenerateWrapWidthsKeepAClusterPerLine) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::optional<float> width;
        const char* text;
        size_t lines;
    };
    // A width of zero or less breaks at every space but never inside a word, so "abc" stays whole.
    // NaN acts as no limit, and a newline breaks at any width.
    const Case cases[] = {
        {0.0f, "aa bb cc", 3}, {-5.0f, "aa bb cc", 3}, {0.0f, "abc", 1},
        {nan, "aa bb cc", 1},  {1e9f, "aa bb cc", 1},  {0.0f, "a\nb", 2},
    };
    for (const Case& c : cases) {
        auto r = layout({span_child({c.text})}, c.width);
        const CachedLine& l = *r.lines[0];
        auto bl = baselines(l);
        EXPECT_EQ(bl.size(), c.lines) << c.text;
        for (float b : bl) EXPECT_FALSE(on_baseline(l, b).empty());
        EXPECT_TRUE(std::isfinite(r.width) && std::isfinite(r.height)) << c.text;
    }
}

// Sizes of zero, below zero, NaN and infinity all give a line without extent instead of a failure.
// The space in the text, the narrow width and the centring take the bad size through the wrapping
// and alignment sums as well, where a NaN would spread.
TEST_F(TextLayoutTest, DegenerateFontSizesLayOutWithoutNaN) {
    for (double size : {0.0, -3.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto r = layout({span_child({"ab c", size})}, 10.0f, TextAlign::Center);
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.width, 0) << size;
        EXPECT_EQ(r.height, 0) << size;
        for (const auto& g : r.lines[0]->glyphs) {
            EXPECT_TRUE(std::isfinite(g.x) && std::isfinite(g.baseline));
            for (const auto& v : g.verbs()) EXPECT_TRUE(std::isfinite(v.x1) && std::isfinite(v.y1));
        }
    }
}

TEST_F(TextLayoutTest, AlignmentWithinWidestLine) {
    const float w_long = width_of({"Hello wide world"});
    const float w_short = width_of({"Hi"});
    struct Case {
        TextAlign align;
        float expected_x;
    };
    // Without a maximum width the widest line is the frame. A shorter line moves by the space left
    // over, or by half of it when centred, and the widest stays at 0 whatever the alignment.
    const Case cases[] = {{TextAlign::Left, 0},
                          {TextAlign::Center, (w_long - w_short) / 2},
                          {TextAlign::Right, w_long - w_short},
                          {TextAlign::Justify, 0}};  // not wrapped: unmoved
    for (const Case& c : cases) {
        auto r = layout({span_child({"Hello wide world"}), span_child({"Hi"})}, std::nullopt, c.align);
        EXPECT_NEAR(r.width, w_long, kEps);
        EXPECT_NEAR(r.lines[0]->glyphs[0].x, 0, kEps);
        EXPECT_NEAR(r.lines[1]->glyphs[0].x, c.expected_x, kEps) << int(c.align);
        EXPECT_NEAR(r.height, r.lines[0]->height + r.lines[1]->height, kEps);
    }
}

TEST_F(TextLayoutTest, LineAlignmentOverridesAndKeys) {
    const float w_long = width_of({"Hello wide world"});
    const float w_short = width_of({"Hi"});
    // The font generation is part of the key, so a key made with another generation would not find
    // the line.
    const uint64_t gen = generation();
    // A centred tline beside a left-aligned span: both are looked up with the widest width.
    std::vector<scene::TextChild> children{span_child({"Hello wide world"}), line_child({{"Hi"}}, TextAlign::Center)};
    auto r = layout(children);
    EXPECT_NEAR(r.lines[1]->glyphs[0].x, (w_long - w_short) / 2, kEps);
    EXPECT_NEAR(r.lines[0]->glyphs[0].x, 0, kEps);
    std::vector<const scene::TextSpan*> s0, s1;
    collect_spans(children[0], s0);
    collect_spans(children[1], s1);
    // One centred child is enough to put the widest width into the keys of all children, including
    // the left-aligned one that does not move. Building the keys by hand shows what the lines were
    // stored under.
    EXPECT_TRUE(glyph_cache::cache().last_used(make_line_key(s0, std::nullopt, TextAlign::Left, r.width, gen)));
    EXPECT_TRUE(glyph_cache::cache().last_used(make_line_key(s1, std::nullopt, TextAlign::Center, r.width, gen)));

    // All left-aligned: keys carry alignment left and width 0.
    auto left = layout({children[0]});
    // With width 0 in the key, a left-aligned line can be reused whatever the width of the lines
    // beside it.
    EXPECT_TRUE(glyph_cache::cache().last_used(make_line_key(s0, std::nullopt, TextAlign::Left, 0.0f, gen)));
    EXPECT_NEAR(left.width, w_long, kEps);
}

TEST_F(TextLayoutTest, JustifyWidensWrappedLinesOnly) {
    const float adv = width_of({"a", 20, kMono});
    // The whole text needs 11 advances, so "ccc" wraps.
    const float max = 10 * adv;  // "aaa bbb" fits, "aaa bbb ccc" does not
    auto r = layout({span_child({"aaa bbb ccc", 20, kMono}), span_child({"x", 20, kMono})}, max, TextAlign::Justify);
    const CachedLine& l = *r.lines[0];
    auto bl = baselines(l);
    ASSERT_EQ(bl.size(), 2u);
    auto first = on_baseline(l, bl[0]);
    ASSERT_EQ(first.size(), 8u);  // "aaa bbb " incl. the trailing space
    // The wrapped line reaches the maximum width: its last letter ends there.
    EXPECT_NEAR(first[6]->x + adv, max, 1e-2);
    EXPECT_NEAR(first[4]->x, 4 * adv + (max - 7 * adv), 1e-2);
    // The last line keeps its natural spacing at the left edge.
    auto last = on_baseline(l, bl[1]);
    EXPECT_NEAR(last[0]->x, 0, kEps);
    EXPECT_NEAR(last[1]->x, adv, kEps);
    // The line width is the unjustified one.
    EXPECT_NEAR(l.width, 7 * adv, kEps);

    // Without a maximum width justify aligns within the widest line and widens nothing.
    auto nowrap = layout({span_child({"aaa bbb", 20, kMono}), span_child({"x y", 20, kMono})}, std::nullopt,
                         TextAlign::Justify);
    // "y" stays at two advances, so the gap in the shorter line is not stretched.
    EXPECT_NEAR(nowrap.lines[1]->glyphs[2].x, 2 * adv, kEps);
}

TEST_F(TextLayoutTest, RightToLeftText) {
    // Hebrew "shalom": stored in visual order, so the cluster offsets fall from left to right.
    auto r = layout({span_child({"\u05E9\u05DC\u05D5\u05DD"})});
    const auto& g = r.lines[0]->glyphs;
    ASSERT_EQ(g.size(), 4u);
    for (size_t i = 1; i < g.size(); ++i) {
        EXPECT_GT(g[i].x, g[i - 1].x);
        // Each Hebrew letter takes two bytes, so the offsets read 6, 4, 2, 0 from left to right.
        EXPECT_LT(g[i].cluster_offset, g[i - 1].cluster_offset);
    }
    EXPECT_NEAR(g[0].x, 0, kEps);

    // Mixed text: the Latin words keep left-to-right order around the Hebrew word.
    auto mixed = layout({span_child({"ab \u05D0\u05D1 cd"})});
    std::vector<uint32_t> offsets;
    for (const auto& gl : mixed.lines[0]->glyphs) offsets.push_back(gl.cluster_offset);
    // The two Hebrew letters start at bytes 3 and 5 and appear swapped, while the spaces at 2 and
    // 7 and the Latin letters keep their places.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 1, 2, 5, 3, 7, 8, 9}));

    // A right-to-left line that justify does not widen is aligned right.
    const float w_long = width_of({"Hello wide world"});
    const float w_rtl = r.width;
    auto j = layout({span_child({"Hello wide world"}), span_child({"\u05E9\u05DC\u05D5\u05DD"})}, std::nullopt,
                    TextAlign::Justify);
    // The line moves right by the leftover width, whereas a left-to-right line under the same
    // justify stays at 0.
    EXPECT_NEAR(j.lines[1]->glyphs[0].x, w_long - w_rtl, kEps);
}

TEST_F(TextLayoutTest, ItalicAndColourInKeys) {
    auto upright = layout({span_child({"Slant"})});
    auto italic = layout({span_child({"Slant", 16, "DejaVu Sans", 400, true})});
    EXPECT_NE(upright.lines[0], italic.lines[0]);
    EXPECT_FALSE(same_outline(upright.lines[0]->glyphs[0].verbs(), italic.lines[0]->glyphs[0].verbs()));

    // A child that differs only in colour gets the cached line itself.
    scene::TextSpan red = make_span({"Slant"});
    red.text_style.fill_color.value = color::Color{1, 0, 0, 1};
    auto again = layout({red});
    // Colour is not part of the key, so whoever draws a line has to take colours from the spans
    // and not from the cached line.
    EXPECT_EQ(again.lines[0], upright.lines[0]);

    // Sizes that differ in 64 bits but not in 32 share a line too.
    auto a = layout({span_child({"Sizes", 16.0})});
    // As a 32-bit float this size is exactly 16, and the key compares at that precision.
    auto b = layout({span_child({"Sizes", 16.0 + 1e-12})});
    EXPECT_EQ(a.lines[0], b.lines[0]);
}

TEST_F(TextLayoutTest, BoldPicksTheBoldFace) {
    auto regular = layout({span_child({"W", 40})});
    auto bold = layout({span_child({"W", 40, "DejaVu Sans", 700})});
    EXPECT_GT(bold.width, regular.width);
    // The family list has leading spaces, quotes and a name that is not installed, so it must be
    // trimmed and tried in order until sans-serif matches. Comparing outlines shows that the same
    // face was picked.
    auto generic = layout({span_child({"W", 40, "  'Missing Family' , sans-serif"})});
    EXPECT_TRUE(same_outline(at_origin(generic.lines[0]->glyphs[0]), at_origin(regular.lines[0]->glyphs[0])));
}

TEST_F(TextLayoutTest, MeasureMatchesLayout) {
    std::vector<scene::TextChild> children{span_child({"one two three", 18}), line_child({{"four", 12}, {" five", 30}})};
    auto r = layout(children, 60.0f, TextAlign::Center);
    auto m = measure_text(children, 60.0f, TextAlign::Center);
    // Exact equality is intended: measuring and laying out must agree to the last bit, also with
    // wrapping and mixed sizes.
    EXPECT_EQ(m.first, r.width);
    EXPECT_EQ(m.second, r.height);
    EXPECT_LE(r.lines[0]->width, 60.0f);
    // Spans of different sizes share the visual line; the line grows to the larger font.
    auto big = layout({span_child({"five", 30})});
    EXPECT_GE(r.lines[1]->height, big.lines[0]->height);
}

TEST_F(TextLayoutTest, ThreadsShareTheCache) {
    std::vector<std::string> texts;
    for (int i = 0; i < 16; ++i) texts.push_back("thread text " + std::to_string(i) + " with some words to wrap");
    std::vector<std::vector<float>> expected;
    // The expected values come from a single thread first, which also stores these lines, so the
    // workers mostly read them while adding fresh ones.
    for (const auto& t : texts) {
        auto r = layout({span_child({t})}, 80.0f, TextAlign::Center);
        expected.push_back({r.width, r.height, float(r.lines[0]->glyphs.size())});
    }
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while threads are starting.
        // Everything else is captured by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Twenty rounds over sixteen texts let each thread visit all of them, each
                // starting at a different one.
                size_t i = size_t(t + round) % texts.size();
                auto r = layout_text({span_child({texts[i]})}, 80.0f, TextAlign::Center);
                if (r.width != expected[i][0] || r.height != expected[i][1] ||
                    float(r.lines[0]->glyphs.size()) != expected[i][2])
                    ++mismatches;
                // Fresh texts on every thread: built concurrently, stored concurrently.
                layout_text({span_child({"fresh " + std::to_string(t * 100 + round)})}, std::nullopt, TextAlign::Left);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

using TextLayoutDeathTest = TextLayoutTest;

TEST_F(TextLayoutDeathTest, NestedBorrowIsAnInternalFault) {
    // This style runs the test in a newly started process instead of going on in a forked copy,
    // which is unreliable once the process has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The outer borrow still holds the engine when layout_text asks for it on the same thread. The
    // process has to end with this message on stderr instead of waiting for itself.
    EXPECT_DEATH(
        {
            EngineBorrow outer;
            layout_text({span_child({"nested"})}, std::nullopt, TextAlign::Left);
        },
        "internal fault: text layout engine borrowed twice");
}

}  // namespace
}  // namespace renderer_core::text_layout
