#include "renderer_raster/render/text_walk.h"

#include <gtest/gtest.h>

#include <limits>

#include "renderer_core/highlight/highlight.h"
#include "renderer_raster/render/render_test_support.h"
#include "renderer_raster/render/scene_builders.h"
#include "renderer_raster/render/text_support.h"

namespace renderer_raster::render {
namespace {

using namespace renderer_raster::test;

struct Recorded {
    const scene::TextSpan* span;
    std::optional<Color> fill;
    AffineTransform transform;
    float first_x;  // x of the outline's first point
};

class Recorder : public TextVisitor {
public:
    std::vector<Recorded> glyphs;
    std::vector<Recorded> bars;
    void glyph(const GlyphDraw& g) override {
        glyphs.push_back({&g.span, g.fill, g.transform, g.outline.empty() ? 0 : g.outline[0].x1});
    }
    void decoration(const DecorationDraw& d) override {
        bars.push_back({&d.span, d.rect.color, d.transform, d.outline.empty() ? 0 : d.outline[0].x1});
    }
};

TEST(VisibleGlyphCount, FloorAndSaturation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double reveal;
        uint64_t total, want;
    };
    const Case cases[] = {{0.5, 9, 4},  {0, 10, 0},   {1, 10, 10},  {2, 10, 20},
                          {0.55, 10, 5}, {nan, 10, 0}, {-1, 10, 0}, {1e300, 10, UINT64_MAX}};
    for (const auto& c : cases) EXPECT_EQ(visible_glyph_count(c.reveal, c.total), c.want) << c.reveal;
}

std::vector<glyph_cache::SharedLine> lines_of(std::initializer_list<glyph_cache::SharedLine> l) { return l; }

TEST(WalkTextLines, RevealCountsAcrossLinesButNotBars) {
    auto a = text_span("abcd", kRed);
    auto b = text_span("efghi", kBlue);
    b.text_style.underline.value = 1;
    std::vector<scene::TextChild> children = {text_line({a}), text_line({b})};
    auto lines = lines_of({square_line(4), square_line(5)});
    struct Case {
        double reveal;
        size_t glyphs;
    };
    for (auto [reveal, want] : {Case{0.5, 4}, Case{0, 0}, Case{1, 9}, Case{0.6, 5}, Case{5, 9}}) {
        Recorder r;
        walk_text_lines(children, lines, 1, 1, reveal, std::nullopt, r);
        EXPECT_EQ(r.glyphs.size(), want) << reveal;
        ASSERT_EQ(r.bars.size(), 1u) << reveal;  // the second line's underline, whatever the reveal
        EXPECT_EQ(r.bars[0].transform.f, 20);   // on the second line
    }
    Recorder r;
    walk_text_lines(children, lines, 1, 1, 0.6, std::nullopt, r);
    EXPECT_EQ(r.glyphs[4].transform.f, 20);  // the fifth glyph is the first of line two
    EXPECT_EQ(r.glyphs[4].first_x, 0);
}

TEST(WalkTextLines, ChildWithoutSpansIsSkipped) {
    std::vector<scene::TextChild> children = {text_line({text_span("ab", kRed)}), scene::TextGroup{},
                                              text_line({text_span("cde", kBlue)})};
    auto lines = lines_of({square_line(2, 20), square_line(0, 50), square_line(3, 20)});
    Recorder r;
    walk_text_lines(children, lines, 1, 1, 1, std::nullopt, r);
    ASSERT_EQ(r.glyphs.size(), 5u);
    EXPECT_EQ(r.glyphs[2].transform.f, 20);  // not moved down by the empty child's 50
    // More lines than children (or the reverse): only the pairs are drawn.
    Recorder fewer;
    walk_text_lines(children, lines_of({square_line(2)}), 1, 1, 1, std::nullopt, fewer);
    EXPECT_EQ(fewer.glyphs.size(), 2u);
}

TEST(WalkTextLines, OffsetsAndTransforms) {
    struct Case {
        const char* name;
        std::optional<std::pair<float, float>> offset;
        std::optional<AffineTransform> transform;
        float kx, ky;
        AffineTransform want;  // on the second line (line position 20)
    };
    const Case cases[] = {
        {"none", {}, {}, 1, 1, {1, 0, 0, 1, 0, 20}},
        {"offset divided by the fit", std::pair{10.f, 6.f}, {}, 2, 3, {1, 0, 0, 1, 5, 22}},
        {"zero fit drops the component", std::pair{10.f, 6.f}, {}, 0, 1e-7f, {1, 0, 0, 1, 0, 20}},
        {"negative fit", std::pair{10.f, 0.f}, {}, -2, 1, {1, 0, 0, 1, -5, 20}},
        {"override transform", {}, AffineTransform{2, 0, 0, 2, 1, 3}, 1, 1, {2, 0, 0, 2, 1, 23}},
        {"both", std::pair{4.f, 4.f}, AffineTransform{1, 0.5f, 0, 1, 1, 1}, 2, 2, {1, 0.5f, 0, 1, 3, 23}},
    };
    for (const auto& c : cases) {
        auto s = text_span("ab", kRed);
        s.override_offset = c.offset;
        s.override_transform = c.transform;
        std::vector<scene::TextChild> children = {text_line({text_span("x", kRed)}), text_line({s})};
        Recorder r;
        walk_text_lines(children, lines_of({square_line(1), square_line(2)}), c.kx, c.ky, 1, std::nullopt, r);
        ASSERT_EQ(r.glyphs.size(), 3u) << c.name;
        EXPECT_EQ(r.glyphs[1].transform, c.want) << c.name;
    }
}

TEST(WalkTextLines, OwnFillColours) {
    scene::LinearGradient red_to_blue{{{0, kRed}, {1, kBlue}}, 90};
    struct Case {
        const char* name;
        scene::Paint fill;
        std::optional<Color> want;
    };
    const Case cases[] = {
        {"solid", Color{0.2f, 0.4f, 0.6f, 1}, Color{0.2f, 0.4f, 0.6f, 1}},
        {"gradient takes its first stop", red_to_blue, kRed},
        {"gradient without stops", scene::LinearGradient{}, std::nullopt},
        {"alpha 0", Color{1, 0, 0, 0}, std::nullopt},
        {"unusable colour is left to the renderer", Color{2, 0, 0, 1}, Color{2, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        std::vector<scene::TextChild> children = {text_line({text_span("a", c.fill)})};
        Recorder r;
        walk_text_lines(children, lines_of({square_line(1)}), 1, 1, 1, std::nullopt, r);
        ASSERT_EQ(r.glyphs.size(), 1u) << c.name;
        EXPECT_EQ(r.glyphs[0].fill, c.want) << c.name;
    }
}

namespace highlight = renderer_core::highlight;

Color colour_of(const highlight::HighlightRange& r) {
    return {r.color.r / 255.0f, r.color.g / 255.0f, r.color.b / 255.0f, r.color.a / 255.0f};
}

// Syntax colours apply to spans whose fill is inherited, looked up by the glyph's byte in the
// whole code text (children joined by line feeds).
TEST(WalkTextLines, SyntaxColours) {
    init_render_resources();
    // Line one: "def f():" inherited. Line two: "x = 'str'" as an explicit red span "x = " and an
    // inherited span "'str'".
    std::vector<scene::TextChild> children = {
        text_line({text_span("def f():", kBlue, false)}),
        text_line({text_span("x = ", kRed), text_span("'str'", kBlue, false)})};
    const std::string code = "def f():\nx = 'str'";
    auto ranges = highlight::highlight_text(code, "py", "InspiredGitHub");
    auto expect_at = [&](size_t offset) {
        auto it = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                   [](size_t o, const highlight::HighlightRange& r) { return o < r.offset; });
        return colour_of(*std::prev(it));
    };
    ASSERT_NE(expect_at(0), expect_at(13)) << "the theme should tell keywords from strings";

    // Line two's text is "x = \u200c'str'": the second span starts at byte 7. One glyph of it
    // lies before that start and maps to the span's first byte.
    auto lines = lines_of({square_line({{0, 0}, {0, 4}}), square_line({{0, 0}, {1, 7}, {1, 8}, {1, 3}})});
    Recorder r;
    walk_text_lines(children, lines, 1, 1, 1, Highlighting{"py", "InspiredGitHub"}, r);
    ASSERT_EQ(r.glyphs.size(), 6u);
    EXPECT_EQ(r.glyphs[0].fill, expect_at(0));   // "d" of def
    EXPECT_EQ(r.glyphs[1].fill, expect_at(4));   // "f"
    EXPECT_EQ(r.glyphs[2].fill, kRed);           // explicit fill wins
    EXPECT_EQ(r.glyphs[3].fill, expect_at(13));  // "'" of the string: 9 + 4
    EXPECT_EQ(r.glyphs[4].fill, expect_at(14));
    EXPECT_EQ(r.glyphs[5].fill, expect_at(13));  // before its span's start: the span's first byte

    // Without highlighting every span keeps its own colour.
    Recorder plain;
    walk_text_lines(children, lines, 1, 1, 1, std::nullopt, plain);
    EXPECT_EQ(plain.glyphs[0].fill, kBlue);
}

}  // namespace
}  // namespace renderer_raster::render
