/*
 * Checks how the glyphs of a laid-out line turn into underline and strike rectangles. The lines
 * are built by hand with round positions, so no fonts are needed and each expected number can be
 * worked out on paper. run_segments cuts the glyphs into horizontal runs, and decoration_rects
 * spreads a span's amount over its runs and adds thickness, offset and colour. The span number in
 * a glyph is an index into both the list from Spans::refs() and the line's span_metrics, so the
 * fixtures have to agree on it.
 */
#include "renderer_core/text_decorations/text_decorations.h"

#include <cmath>

#include <gtest/gtest.h>

#include "renderer_core/text_layout/text_support.h"

namespace renderer_core::text_decorations {
namespace {

using glyph_cache::CachedGlyph;
using glyph_cache::CachedLine;
using glyph_cache::DecorationMetrics;
using path_utils::PathVerb;
using path_utils::PathVerbs;

const color::Color kBlack{0, 0, 0, 1};
const color::Color kRed{1, 0, 0, 1};
const color::Color kBlue{0, 0, 1, 1};

// A glyph whose outline is a box `ink` wide; ink 0 gives a blank (no points).
CachedGlyph glyph(uint32_t span, float x, float baseline, float ink) {
    CachedGlyph g;
    g.span = span;
    g.x = x;
    g.baseline = baseline;
    g.line_top = baseline - 10;
    g.origin_y = baseline;
    // Relative to the glyph origin, y up.
    if (ink > 0)
        g.outline = std::make_shared<const PathVerbs>(
            PathVerbs{PathVerb::move_to(0, 0), PathVerb::line_to(ink, 0), PathVerb::cubic_to(ink, 5, ink / 2, 9, 0, 9),
                      PathVerb::close()});
    return g;
}

// refs() returns pointers into owned, so they hold only while this object lives and owned does not
// grow. The tests change spans in place and call refs() afresh for each request.
struct Spans {
    std::vector<scene::TextSpan> owned;
    std::vector<const scene::TextSpan*> refs() const {
        std::vector<const scene::TextSpan*> r;
        for (const auto& s : owned) r.push_back(&s);
        return r;
    }
};

// The underline list sets the number of spans. Strike amounts missing at the end count as 0, which
// means no strike.
Spans spans(std::vector<double> underline, std::vector<double> strike = {}) {
    Spans s;
    for (size_t i = 0; i < underline.size(); ++i) {
        scene::TextSpan span = test_support::make_span({"x"});
        span.text_style.underline.value = underline[i];
        span.text_style.strike.value = i < strike.size() ? strike[i] : 0.0;
        s.owned.push_back(span);
    }
    return s;
}

// "abc" + joiner in span 0 (x 0..30), "de" in span 1 (x 30..46), one visual line at baseline 20.
CachedLine two_span_line() {
    CachedLine l;
    // The blank fourth glyph stands for the joiner. It has no width, so it shares x = 30 with the
    // first glyph of span 1 and marks where span 0 ends.
    l.glyphs = {glyph(0, 0, 20, 8), glyph(0, 10, 20, 8), glyph(0, 20, 20, 8), glyph(0, 30, 20, 0),
                glyph(1, 30, 20, 8), glyph(1, 40, 20, 6)};
    // The entries stay empty, so the fallback thickness and position apply unless a test fills
    // them in.
    l.span_metrics.resize(2);
    return l;
}

// Span 0 wrapped into a 60-pixel run (ending with a space at the wrap) and a 40-pixel run.
CachedLine wrapped_line() {
    CachedLine l;
    // The last glyph starts again at x 0 on baseline 30, and its ink of 40 alone makes the second
    // run 40 wide.
    l.glyphs = {glyph(0, 0, 10, 8), glyph(0, 30, 10, 8), glyph(0, 60, 10, 0), glyph(0, 0, 30, 40)};
    l.span_metrics.resize(1);
    return l;
}

struct Expected {
    uint32_t span;
    float x, y, width, height;
};

void expect_rects(const std::vector<DecorationRect>& got, const std::vector<Expected>& want, const char* what) {
    // Stops here on a different count, before the loop could index past the end of the shorter
    // list.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].span, want[i].span) << what << " #" << i;
        EXPECT_NEAR(got[i].x, want[i].x, 1e-4) << what << " #" << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-4) << what << " #" << i;
        EXPECT_NEAR(got[i].width, want[i].width, 1e-4) << what << " #" << i;
        EXPECT_NEAR(got[i].height, want[i].height, 1e-4) << what << " #" << i;
    }
}

// A new segment starts where the span or the baseline changes. The first line has one baseline and
// two spans, the second one span and two baselines, so each cause is seen on its own.
TEST(RunSegments, SplitBySpanAndBaseline) {
    auto segs = run_segments(two_span_line());
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].start_x, 0);
    EXPECT_EQ(segs[0].end_x, 30);  // the joiner's x
    EXPECT_EQ(segs[1].start_x, 30);
    EXPECT_EQ(segs[1].end_x, 46);  // last glyph's x plus its ink
    auto wrapped = run_segments(wrapped_line());
    ASSERT_EQ(wrapped.size(), 2u);
    EXPECT_EQ(wrapped[0].end_x, 60);  // a trailing space at the wrap: its left edge
    EXPECT_EQ(wrapped[1].end_x, 40);
}

TEST(DecorationRects, AmountsAndRuns) {
    const float nan = std::nanf("");
    struct Case {
        const char* what;
        CachedLine line;
        std::vector<double> underline;
        std::vector<Expected> want;
    };
    // Without widths, offsets or font metrics: thickness 1, 1 pixel below the baseline.
    const Case cases[] = {
        {"no glyphs", CachedLine{}, {1}, {}},
        {"first span to the joiner", two_span_line(), {1, 0}, {{0, 0, 20.5, 30, 1}}},
        {"last span with the ink of its last glyph", two_span_line(), {0, 1}, {{1, 30, 20.5, 16, 1}}},
        {"both spans", two_span_line(), {1, 1}, {{0, 0, 20.5, 30, 1}, {1, 30, 20.5, 16, 1}}},
        {"half of a span", two_span_line(), {0.5, 0}, {{0, 0, 20.5, 15, 1}}},
        {"amount 2 is the whole span", two_span_line(), {2, 0}, {{0, 0, 20.5, 30, 1}}},
        {"NaN is the whole span", two_span_line(), {nan, 0}, {{0, 0, 20.5, 30, 1}}},
        {"0 and -1 decorate nothing", two_span_line(), {0, -1}, {}},
        {"0.75 over wrapped runs", wrapped_line(), {0.75}, {{0, 0, 10.5, 60, 1}, {0, 0, 30.5, 15, 1}}},
        {"0.5 over wrapped runs", wrapped_line(), {0.5}, {{0, 0, 10.5, 50, 1}}},
        {"span index beyond the spans", two_span_line(), {1}, {{0, 0, 20.5, 30, 1}}},
    };
    for (const Case& c : cases) {
        Spans s = spans(c.underline);
        expect_rects(decoration_rects(c.line, s.refs(), DecorationKind::Underline), c.want, c.what);
        // The strike amounts are all 0 here, so an underline amount must not leak into the strike.
        EXPECT_TRUE(decoration_rects(c.line, s.refs(), DecorationKind::Strike).empty()) << c.what;
    }
}

TEST(DecorationRects, ThicknessOffsetAndMetrics) {
    CachedLine with_metrics = two_span_line();
    // Underline position and thickness, then strike position and thickness. Positions count
    // upwards from the baseline, so -2 lies 2 pixels below it and 5 lies 5 above.
    with_metrics.span_metrics[0] = DecorationMetrics{-2.0f, 1.5f, 5.0f, 0.8f};
    struct Case {
        const char* what;
        const CachedLine* line;
        DecorationKind kind;
        std::optional<double> width, offset;
        float y, height;
    };
    const CachedLine plain = two_span_line();
    // A value on the span wins over the font metrics, and those win over the fallback. A positive
    // underline offset moves down and a positive strike offset moves up: with offset 4 and
    // thickness 3 the underline starts at 20 + 4 - 1.5 = 22.5, and with thickness 2 the strike
    // starts at 20 - 4 - 1 = 15.
    const Case cases[] = {
        {"underline defaults", &plain, DecorationKind::Underline, {}, {}, 20.5f, 1},
        {"strike defaults", &plain, DecorationKind::Strike, {}, {}, 18.5f, 1},
        {"underline from font metrics", &with_metrics, DecorationKind::Underline, {}, {}, 20 + 2 - 0.75f, 1.5f},
        {"strike from font metrics", &with_metrics, DecorationKind::Strike, {}, {}, 20 - 5 - 0.4f, 0.8f},
        {"span values beat metrics", &with_metrics, DecorationKind::Underline, 3.0, 4.0, 20 + 4 - 1.5f, 3},
        {"strike offset moves up", &plain, DecorationKind::Strike, 2.0, 4.0, 20 - 4 - 1, 2},
    };
    for (const Case& c : cases) {
        // Just span 0 is decorated, so each case gives a single rectangle from 0 to 30.
        Spans s = spans({1, 0}, {1, 0});
        auto& d = s.owned[0].decorations;
        (c.kind == DecorationKind::Underline ? d.underline_width : d.strike_width) = c.width;
        (c.kind == DecorationKind::Underline ? d.underline_offset : d.strike_offset) = c.offset;
        expect_rects(decoration_rects(*c.line, s.refs(), c.kind), {{0, 0, c.y, 30, c.height}}, c.what);
    }
}

// An underline takes its own colour if the span has one and otherwise falls back to the fill.
TEST(DecorationRects, Colours) {
    Spans s = spans({1, 1}, {1, 1});
    scene::LinearGradient grad;
    grad.stops = {{0.0, kBlue}, {1.0, kRed}};
    s.owned[0].text_style.fill_color.value = grad;
    s.owned[1].decorations.underline_color = scene::Paint{kRed};
    auto under = decoration_rects(two_span_line(), s.refs(), DecorationKind::Underline);
    ASSERT_EQ(under.size(), 2u);
    EXPECT_EQ(under[0].color, kBlue);  // a gradient fill gives its first stop
    EXPECT_EQ(under[1].color, kRed);
    auto strike = decoration_rects(two_span_line(), s.refs(), DecorationKind::Strike);
    ASSERT_EQ(strike.size(), 2u);
    EXPECT_EQ(strike[1].color, kBlack);  // underline_color does not colour the strike
}

TEST(DecorationRects, SpanOverSeveralLinesIsDecoratedOnce) {
    // Span 0 on two visual lines with span 1 between its runs.
    CachedLine l;
    // Both runs of span 0 are 20 wide, the first ended by a blank at 20 and the second by ink from
    // 10 to 20. The amount runs on across the lines; starting afresh on each would give 18 and 18
    // instead of 20 and 16. Rectangles come out grouped by span, although the run of span 1 lies
    // between the two of span 0.
    l.glyphs = {glyph(0, 0, 10, 8), glyph(0, 20, 10, 0), glyph(1, 20, 10, 10), glyph(1, 30, 10, 0),
                glyph(0, 0, 30, 8), glyph(0, 10, 30, 10)};
    l.span_metrics.resize(2);
    Spans s = spans({0.9, 1});
    // Span 0: runs of 20 and 20 = 40, 90 % = 36 → 20 + 16; span 1: one run 20..30.
    expect_rects(decoration_rects(l, s.refs(), DecorationKind::Underline),
                 {{0, 0, 10.5, 20, 1}, {0, 0, 30.5, 16, 1}, {1, 20, 10.5, 10, 1}}, "interleaved");
}

}  // namespace
}  // namespace renderer_core::text_decorations
