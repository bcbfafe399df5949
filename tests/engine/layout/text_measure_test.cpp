/*
 * Checks how text is measured and placed: raw and default positions of lines and spans, automatic
 * widths and heights, position overrides and world bounds. Each test loads a small node array in
 * which children are named by array index, then compares the engine's answer with sizes that
 * `measured` gives for chosen nodes. Expected numbers are thus sums, maxima and ratios of measured
 * sizes, not fixed pixel counts that would depend on the font. Two helpers turn an error result
 * into an exception, so the comparisons can work on plain coordinate pairs.
 */
#include "engine/layout/text_measure.h"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/document/world_bounds.h"
#include "engine/layout/layout.h"
#include "engine/text_support.h"

namespace engine::layout {
namespace {

using test::load;
using test::measured;
using test::message;
using Pos = std::pair<float, float>;

using TextMeasure = test::TextTest;

// The position before the content is fitted into the text's box. An error is thrown with its
// message, so a failing lookup ends the test with the engine's own words and is never mistaken for
// (0, 0).
Pos raw_pos(const test::Doc& doc, uint32_t id) {
    EvalCtx ctx = doc.ctx();
    auto p = text_raw_pos(doc.node(id), ctx);
    if (!p) throw std::runtime_error(p.error().message);
    return *p;
}

// The position after scaling and centring into the text's box. It differs from `raw_pos` as soon
// as the box and the measured content differ in size.
Pos default_pos(const test::Doc& doc, uint32_t id) {
    EvalCtx ctx = doc.ctx();
    auto p = text_default_pos(doc.node(id), ctx);
    if (!p) throw std::runtime_error(p.error().message);
    return *p;
}

// The children of the text stack downwards, so y is the sum of the heights above. With heights 20,
// 20 and 30, node 6 would sit at 40 and node 10 at 70. Nested lines share the place of their first
// span, which is why 8, 9 and 10 agree.
TEST_F(TextMeasure, RawPositions) {
    // 0 text: 1 tline "Hello" | 2 tline ("" then "World") | 6 tspan "Third" | 8 tline (9 tline (10 "deep"))
    const test::Doc doc = load(R"([
        {"kind": "text", "children": [1, 2, 6, 8]},
        {"kind": "tline", "children": [5]},
        {"kind": "tline", "children": [3, 4]},
        {"kind": "tspan", "text": ""},
        {"kind": "tspan", "text": "World"},
        {"kind": "tspan", "text": "Hello"},
        {"kind": "tspan", "text": "Third"},
        {"kind": "tline"},
        {"kind": "tline", "children": [9]},
        {"kind": "tline", "children": [10, 7]},
        {"kind": "tspan", "text": "deep"}
    ])");
    // Each child of the text is measured by itself, since lines may differ in height.
    const float h1 = measured(doc, {1}).second;
    const float h2 = measured(doc, {2}).second;
    const float h3 = measured(doc, {6}).second;
    // With a zero height the rows expecting (0, h1) would equal the (0, 0) fallback and prove
    // nothing.
    ASSERT_GT(h1, 0);
    const std::pair<uint32_t, Pos> cases[] = {
        {1, {0, 0}},
        {5, {0, 0}},
        {2, {0, 0}},  // its first span is empty: only the first span of a line is looked up
        {3, {0, 0}},  // an empty span has no glyph
        {4, {0, h1}},
        {6, {0, h1 + h2}},
        {8, {0, h1 + h2 + h3}},
        {9, {0, h1 + h2 + h3}},
        {10, {0, h1 + h2 + h3}},
        {7, {0, 0}},  // a line without spans
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(raw_pos(doc, id), expected) << "node " << id;
}

// Two spans on one line: the second starts where the first ends and stays at y 0.
TEST_F(TextMeasure, RawPositionAlongALine) {
    const test::Doc doc = load(R"([
        {"kind": "text", "children": [1]},
        {"kind": "tline", "children": [2, 3]},
        {"kind": "tspan", "text": "Hello"},
        {"kind": "tspan", "text": "World"}
    ])");
    const Pos world = raw_pos(doc, 3);
    // The width of "Hello" alone and the start of "World" in the shared line come from separate
    // measurements, hence a tolerance of half a unit for x, while y must match exactly.
    EXPECT_NEAR(world.first, measured(doc, {2}).first, 0.5);
    EXPECT_EQ(world.second, 0);
}

TEST_F(TextMeasure, DefaultPositionScalesIntoTheBox) {
    // The text node with extra attributes `attrs`.
    auto nodes = [](const std::string& attrs) {
        // Literal braces are doubled for fmt; the single `{}` takes the attributes. They stand
        // directly before `"children"`, so a nonempty `attrs` has to end in a comma.
        return fmt::format(R"([
        {{"kind": "text", {}"children": [1, 2]}},
        {{"kind": "tline", "children": [3]}},
        {{"kind": "tline", "children": [4, 5]}},
        {{"kind": "tspan", "text": "First line"}},
        {{"kind": "tspan", "text": "Second"}},
        {{"kind": "tspan", "text": "line"}}
    ])",
                           attrs);
    };
    // Without `w` and `h` this document supplies the unscaled reference values for the boxes
    // below.
    const test::Doc natural = load(nodes(""));
    const auto [mw, mh] = measured(natural, {1, 2});
    // Node 5 is the second span of the second line, so both of its coordinates are nonzero and a
    // wrong factor on either axis shows up.
    const Pos raw = raw_pos(natural, 5);
    ASSERT_GT(raw.first, 0);
    ASSERT_GT(raw.second, 0);
    EXPECT_EQ(default_pos(natural, 5), raw) << "an automatic box is the measured size: scale 1";

    // A box twice as wide and four times as high as the content (the 200 × 100 box around
    // 100 × 25 of text): scaled by 2 and centred vertically, or stretched by (2, 4).
    const double bw = 2.0 * mw, bh = 4.0 * mh;
    // fmt prints a double in its shortest round-trip form, so the loaded box has exactly the
    // values of `bw` and `bh`, and exact comparisons remain possible.
    const std::string box = fmt::format(R"("w": {}, "h": {}, )", bw, bh);
    const test::Doc kept = load(nodes(box));
    const test::Doc kept_explicitly = load(nodes(box + R"("keep_aspect": true, )"));
    const test::Doc stretched = load(nodes(box + R"("keep_aspect": false, )"));
    // The smaller of the factors 2 and 4 applies to both axes. In the example, text 25 high
    // becomes 50 in a box of 100, leaving 50, half of it above: a raw y of 10 ends at 10 * 2 + 25
    // = 45.
    const Pos centred{float(raw.first * 2.0), float(raw.second * 2.0 + (bh - mh * 2.0) * 0.5)};
    EXPECT_EQ(default_pos(kept, 5), centred);
    EXPECT_EQ(default_pos(kept_explicitly, 5), centred);
    EXPECT_EQ(default_pos(stretched, 5), Pos(float(raw.first * 2.0), float(raw.second * 4.0)));
    // Node 1 has raw position (0, 0), so what is left is the centring offset: (4 - 2) * mh / 2 =
    // mh.
    EXPECT_EQ(default_pos(kept, 1), Pos(0, float(mh))) << "the (0, 25) offset of the example";
    EXPECT_EQ(default_pos(stretched, 1), Pos(0, 0));
}

TEST_F(TextMeasure, ContentOfZeroWidthIsNotScaled) {
    // Spaces only: no width (trailing white space does not count), but height.
    const test::Doc doc = load(R"([
        {"kind": "text", "w": 100, "h": 300, "children": [1, 2]},
        {"kind": "tspan", "text": " "},
        {"kind": "tspan", "text": " "}
    ])");
    const auto [mw, mh] = measured(doc, {1, 2});
    ASSERT_EQ(mw, 0);
    ASSERT_GT(mh, 0);
    // A width factor would be 100 / 0. The expected y is the plain height of the first child, with
    // neither the 300 high box nor centring applied.
    EXPECT_EQ(default_pos(doc, 2), Pos(0, measured(doc, {1}).second));
}

// Automatic sizes of texts, lines and spans. The second argument to `load` lists the four texts,
// which no other node has as a child.
TEST_F(TextMeasure, NaturalSizes) {
    const test::Doc doc = load(R"([
        {"kind": "text", "wrap": 30, "children": [1, 3]},
        {"kind": "tline", "font_size": 30, "children": [2]},
        {"kind": "tspan", "text": "a few words to wrap"},
        {"kind": "tspan", "text": "Second"},
        {"kind": "text", "h": 60, "children": [5]},
        {"kind": "tspan", "text": "Half"},
        {"kind": "text", "h": ["auto_h", 6], "children": [7]},
        {"kind": "tspan", "text": "Own"},
        {"kind": "text", "h": 10, "children": [9]},
        {"kind": "tspan", "text": ""}
    ])",
                               "[0, 4, 6, 8]");
    EvalCtx ctx = doc.ctx();
    auto size = [&](uint32_t id) {
        auto w = auto_width(doc.node(id), ctx);
        auto h = auto_height(doc.node(id), ctx);
        if (!w || !h) throw std::runtime_error(!w ? w.error().message : h.error().message);
        return std::pair<double, double>(*w, *h);
    };
    // The 30 repeats the `wrap` of node 0, so the reference is broken into lines as the text
    // itself is.
    const auto text = measured(doc, {1, 3}, 0, 30.0f);
    EXPECT_EQ(size(0), (std::pair<double, double>(text.first, text.second)));
    const auto line = measured(doc, {1});
    EXPECT_EQ(size(1), (std::pair<double, double>(line.first, line.second))) << "a line alone, never wrapped";
    // Shows that wrapping took effect: the unwrapped line is wider than the wrapped text.
    EXPECT_GT(line.first, text.first);
    const auto span = measured(doc, {3});
    EXPECT_EQ(size(3), (std::pair<double, double>(span.first, span.second)));

    const auto half = measured(doc, {5});
    // Content measured at 40 × 20 with a given height of 60 gets the width 40 * 60 / 20 = 120.
    EXPECT_DOUBLE_EQ(size(4).first, half.first * 60 / half.second) << "the given height keeps the aspect";
    const auto own = measured(doc, {7});
    EXPECT_EQ(size(6).first, own.first) << "h is its own auto_h: the natural width";
    // The same ratio would divide by zero for an empty span, so the width is expected to be 0.
    EXPECT_EQ(size(8).first, 0) << "a given height over a measured height of 0";
}

TEST_F(TextMeasure, ColumnOfAutoSizedTexts) {
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["column", 5, 0, false], "children": [1, 3, 5]},
        {"kind": "text", "children": [2]},
        {"kind": "tspan", "text": "A first text"},
        {"kind": "text", "font_size": 40, "children": [4]},
        {"kind": "tspan", "text": "Big"},
        {"kind": "rect", "w": 10, "h": 10}
    ])");
    const auto first = measured(doc, {2});
    const auto second = measured(doc, {4});
    EvalCtx ctx = doc.ctx();
    // Three children have two gaps of 5 between them: heights of 20, 48 and 10 add up to 78 + 10 =
    // 88. Across the column the widest child decides.
    EXPECT_EQ(*auto_height(doc.node(0), ctx), double(first.second) + second.second + 10 + 2 * 5);
    EXPECT_EQ(*auto_width(doc.node(0), ctx), std::max<double>({first.first, second.first, 10}));

    // The same layout seen in the evaluated scene: each y is the previous y plus the previous
    // height plus 5. `std::get` throws if a child has another kind of content, which fails the
    // test.
    const test::scene::Node group = test::evaluated(doc, 0);
    const auto& children = std::get<test::scene::Group>(group.content).children;
    ASSERT_EQ(children.size(), 3u);
    const auto& t1 = std::get<test::scene::Text>(children[0].content).node_box;
    const auto& t2 = std::get<test::scene::Text>(children[1].content).node_box;
    EXPECT_EQ(t1.height, first.second) << "the text's height is the measured text";
    EXPECT_EQ(t2.height, second.second);
    EXPECT_EQ(t1.y, 0);
    EXPECT_EQ(t2.y, double(first.second) + 5);
    EXPECT_EQ(std::get<test::scene::Rect>(children[2].content).node_box.y,
              double(first.second) + 5 + second.second + 5);
}

// The delta is the given coordinate minus the automatic one, taken from the nearest span or line
// that sets it; no value means that none does.
TEST_F(TextMeasure, PositionOverrideDelta) {
    const test::Doc doc = load(R"([
        {"kind": "text", "x": 5, "children": [1, 4]},
        {"kind": "tline", "y": 12, "children": [2]},
        {"kind": "tline", "children": [3]},
        {"kind": "tspan", "text": "a"},
        {"kind": "tspan", "text": "b", "x": ["auto_x", 4]}
    ])",
                               "[0]");
    EvalCtx ctx = doc.ctx();
    auto delta = [&](uint32_t id, TextAxis axis) {
        auto d = nearest_position_override_delta(ctx, doc.node(id), axis);
        if (!d) throw std::runtime_error(d.error().message);
        return *d;
    };
    EXPECT_EQ(delta(0, TextAxis::X), std::nullopt) << "a text node's own x is no override";
    EXPECT_EQ(delta(3, TextAxis::X), std::nullopt) << "no x on the span or its lines";
    EXPECT_EQ(delta(3, TextAxis::Y), std::optional(12.0)) << "from the outer line, whose automatic y is 0";
    // An override equal to the automatic place yields 0, which is distinct from having no
    // override.
    EXPECT_EQ(delta(4, TextAxis::X), std::optional(0.0)) << "its own automatic x";
}

// Positions need an enclosing text and fail without one, but sizes and the override lookup still
// succeed. No y is set on this span or its line.
TEST_F(TextMeasure, LinesAndSpansOutsideAText) {
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["center"], "children": [1]},
        {"kind": "tline", "children": [2]},
        {"kind": "tspan", "text": "a"}
    ])");
    EvalCtx ctx = doc.ctx();
    EXPECT_EQ(message(auto_x(doc.node(1), ctx)), "node NodeId(1) has no Text ancestor");
    EXPECT_EQ(message(text_raw_pos(doc.node(2), ctx)), "node NodeId(2) has no Text ancestor");
    EXPECT_EQ(message(nearest_position_override_delta(ctx, doc.node(2), TextAxis::Y)), "ok");
    EXPECT_EQ(*auto_width(doc.node(2), ctx), measured(doc, {2}).first) << "measured alone all the same";
}

TEST_F(TextMeasure, WorldBoundsOfTextChildren) {
    // A text scaled by 2 in x about its origin: the span's box is its default place and its own
    // size, mapped by the text's transform.
    const test::Doc doc = load(R"([
        {"kind": "text", "x": 10, "y": 20, "scale_x": 2, "pivot_x": 0, "pivot_y": 0, "children": [1, 2]},
        {"kind": "tspan", "text": "top"},
        {"kind": "tspan", "text": "below"}
    ])");
    const auto text = measured(doc, {1, 2});
    const auto span = measured(doc, {2});
    // A position inside the text, before the text's own transform.
    const Pos at = default_pos(doc, 2);
    EvalCtx ctx = doc.ctx();
    document::NodeBoundsMap out;
    ASSERT_TRUE(document::collect_world_bounds(doc.scene().nodes, NodeId{0}, ctx,
                                               renderer_core::transform::AffineTransform::identity(), out));
    // With the pivot at the origin, scaling leaves the corner at (10, 20) and doubles the width
    // alone.
    EXPECT_EQ(out.at(0), (document::NodeBounds{10, 20, 2 * text.first, text.second}));
    const document::NodeBounds b = out.at(2);
    // A span at (0, 12) lands at (10 + 2 * 0, 20 + 12) = (10, 32).
    EXPECT_FLOAT_EQ(b.x, 10 + 2 * at.first);
    EXPECT_FLOAT_EQ(b.y, 20 + at.second);
    EXPECT_FLOAT_EQ(b.width, 2 * span.first);
    EXPECT_FLOAT_EQ(b.height, span.second);
    // Makes sure the span is really below the first line, so its offset takes part in the y check.
    EXPECT_GT(at.second, 0);
}

}  // namespace
}  // namespace engine::layout
