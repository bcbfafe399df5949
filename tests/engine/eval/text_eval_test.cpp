/*
 * Evaluates small text documents and checks the scene tree that comes out: inherited styles,
 * override offsets and transforms, box sizes, and the errors for wrong or looping input. A test
 * loads a JSON array whose nodes are named by their index, evaluates a node through
 * test::evaluated or an EvalCtx, and reads the result through text_of, line_at and span_at.
 * Expected sizes and positions are mostly taken from test::measured and the layout position
 * functions rather than written as numbers, so they follow the fonts in use. The frame, wrap and
 * alignment given to those helpers must therefore match the evaluated text. The tests near the end
 * run on a limited stack or on several threads.
 */
#include "engine/eval/text_eval.h"

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/layout/layout.h"
#include "engine/layout/text_measure.h"
#include "engine/text_support.h"
#include "renderer_core/scene/scene_json.h"
#include "renderer_core/transform/transform.h"

namespace engine::eval {
namespace {

using renderer_core::transform::AffineTransform;
using test::load;
using test::message;
using test::TextTest;
namespace scene = renderer_core::scene;

// The three accessors return references into the node they are given, so a test must keep the
// evaluated node in a named variable for as long as it uses them. A child of another kind, or an
// index past the end, throws and fails the test instead of reading a wrong object.
const scene::Text& text_of(const scene::Node& n) { return std::get<scene::Text>(n.content); }
const scene::TextGroup& line_at(const std::vector<scene::TextChild>& c, size_t i) {
    return std::get<scene::TextGroup>(c.at(i));
}
const scene::TextSpan& span_at(const std::vector<scene::TextChild>& c, size_t i) {
    return std::get<scene::TextSpan>(c.at(i));
}

// Inf − inf: a number expression that evaluates to NaN.
const char* kNaN = R"(["-", ["*", 1e308, 10], ["*", 1e308, 10]])";

using TextEval = TextTest;

TEST_F(TextEval, StyleInheritance) {
    // 0 text (size 12) > 1 tline (size 24, serif) > 2 tspan (italic); 3 tspan directly in the text.
    const test::Doc doc = load(R"([
        {"kind": "text", "font_size": 12, "children": [1, 3]},
        {"kind": "tline", "font_size": 24, "font": "DejaVu Serif", "children": [2]},
        {"kind": "tspan", "text": "a", "italic": true},
        {"kind": "tspan", "text": "b", "fill": "#ff0000"}
    ])");
    // The style references below all point into this node, so it has to outlive the case table.
    const scene::Node n = test::evaluated(doc, 0);
    const scene::Text& t = text_of(n);
    const scene::TextStyle& text = t.text_style;
    const scene::TextStyle& line = line_at(t.children, 0).text_style;
    const scene::TextStyle& span = span_at(line_at(t.children, 0).children, 0).text_style;
    const scene::TextStyle& top_span = span_at(t.children, 1).text_style;

    // Each case checks a value together with its is_own flag, because a right value could still
    // come from the wrong level. The span's size shows this: 24 and not own means it came from the
    // line, while 12 would mean the line had been skipped.
    struct Case {
        const char* what;
        const scene::TextStyle& style;
        std::function<bool(const scene::TextStyle&)> own;
        std::function<std::string(const scene::TextStyle&)> value;
        bool expect_own;
        std::string expect_value;
    };
    // Values are compared as strings so that sizes, fonts, flags and colours fit into one table.
    auto size = [](const scene::TextStyle& s) { return fmt::format("{}", s.font_size.value); };
    auto size_own = [](const scene::TextStyle& s) { return s.font_size.is_own(); };
    auto font = [](const scene::TextStyle& s) { return *s.font_family.value; };
    auto font_own = [](const scene::TextStyle& s) { return s.font_family.is_own(); };
    auto italic = [](const scene::TextStyle& s) { return std::string(s.italic.value ? "italic" : "upright"); };
    auto italic_own = [](const scene::TextStyle& s) { return s.italic.is_own(); };
    // Works for plain colours only: std::get throws if the paint holds another alternative.
    // Channels run from 0 to 1, so "#ff0000" prints as "1 0 0 1".
    auto fill = [](const scene::TextStyle& s) {
        const auto& c = std::get<values::Color>(s.fill_color.value);
        return fmt::format("{} {} {} {}", c.r, c.g, c.b, c.a);
    };
    auto fill_own = [](const scene::TextStyle& s) { return s.fill_color.is_own(); };
    // Unset fields count as own at the text node, where the default is filled in, but as inherited
    // on a line or span. That is why the text's default font expects true and the top span's same
    // font expects false.
    const Case cases[] = {
        {"text size", text, size_own, size, true, "12"},
        {"line size", line, size_own, size, true, "24"},
        {"span size from the line, not the text", span, size_own, size, false, "24"},
        {"top span size from the text", top_span, size_own, size, false, "12"},
        {"text font default", text, font_own, font, true, "sans-serif"},
        {"line font", line, font_own, font, true, "DejaVu Serif"},
        {"span font from the line", span, font_own, font, false, "DejaVu Serif"},
        {"top span font default", top_span, font_own, font, false, "sans-serif"},
        {"text italic default", text, italic_own, italic, true, "upright"},
        {"line italic default", line, italic_own, italic, false, "upright"},
        {"span italic", span, italic_own, italic, true, "italic"},
        {"text fill default: transparent", text, fill_own, fill, true, "0 0 0 0"},
        {"span fill default", span, fill_own, fill, false, "0 0 0 0"},
        {"top span fill", top_span, fill_own, fill, true, "1 0 0 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value(c.style), c.expect_value) << c.what;
        EXPECT_EQ(c.own(c.style), c.expect_own) << c.what;
    }

    // The numeric defaults, own at the text node and inherited below it.
    for (const scene::TextStyle* s : {&text, &span}) {
        // The address tells the two styles apart: the loop visits the text's style first, where
        // the flags must be true, then the span's, where the same defaults must be marked
        // inherited.
        const bool own = s == &text;
        EXPECT_EQ(s->stroke_color.value, values::Color{});
        EXPECT_EQ(s->stroke_width.value, 1);
        EXPECT_EQ(s->alpha.value, 1);
        EXPECT_EQ(s->font_weight.value, 400);
        EXPECT_EQ(s->underline.value, 0);
        EXPECT_EQ(s->strike.value, 0);
        for (bool is_own : {s->stroke_color.is_own(), s->stroke_width.is_own(), s->alpha.is_own(),
                            s->font_weight.is_own(), s->underline.is_own(), s->strike.is_own()})
            EXPECT_EQ(is_own, own);
    }
}

TEST_F(TextEval, SharedSpanFollowsItsParentLink) {
    // Span 3 is listed by both lines; its style follows its one parent link wherever it appears.
    const test::Doc doc = load(R"([
        {"kind": "text", "children": [1, 2]},
        {"kind": "tline", "font_size": 10, "children": [3]},
        {"kind": "tline", "font_size": 20, "children": [3]},
        {"kind": "tspan", "text": "a"}
    ])");
    // The expected size comes from eval_text_style on the span alone, not from a written 10 or 20.
    // The test thus demands that both appearances agree with the parent link without fixing which
    // of the two lines that link names.
    EvalCtx ctx = doc.ctx();
    auto walked = eval_text_style(doc.node(3), ctx);
    ASSERT_TRUE(walked) << walked.error().message;
    const scene::Node n = test::evaluated(doc, 0);
    for (size_t line = 0; line < 2; ++line) {
        const scene::TextStyle& s = span_at(line_at(text_of(n).children, line).children, 0).text_style;
        EXPECT_EQ(s.font_size.value, walked->font_size.value) << "line " << line;
        EXPECT_FALSE(s.font_size.is_own());
    }
}

TEST_F(TextEval, MeasuredAndUnmeasuredTextsAgree) {
    // The same content in a text whose box is automatic (laid out for measuring first, its
    // children then reused) and in one whose box is given (children evaluated directly).
    const std::string content = R"(
        {"kind": "tline", "font_size": 20, "underline_color": "#ff0000", "children": [2, 3]},
        {"kind": "tspan", "text": "one", "x": 4, "strike": 1},
        {"kind": "tline", "italic": true, "rotation": 5, "children": [4, 5]},
        {"kind": "tspan", "text": "two", "y": 2, "font_weight": 700},
        {"kind": "tspan", "text": "three", "alpha": 0.5, "scale_x": 2},
        {"kind": "tspan", "text": "four", "fill": "#00ff00"}
    ])";
    // The prefix opens the array with node 0 and a trailing comma, and the content closes it, so
    // the shared nodes get ids 1 to 6 in both documents and the child lists stay valid.
    const test::Doc measured_doc = load(R"([{"kind": "text", "font": "DejaVu Serif", "children": [1, 6]},)" +
                                        content);
    const auto [w, h] = test::measured(measured_doc, {1, 6});
    // Widening to double before formatting prints enough digits for the number to be read back as
    // exactly the measured float. The content is appended after formatting, so its braces need no
    // doubling.
    const test::Doc given_doc = load(fmt::format(R"([{{"kind": "text", "font": "DejaVu Serif", "w": {}, "h": {}, )"
                                                 R"("children": [1, 6]}},)",
                                                 double(w), double(h)) +
                                     content);
    scene::Node a = test::evaluated(measured_doc, 0);
    scene::Node b = test::evaluated(given_doc, 0);
    // The given box sits elsewhere; its size is the measured one.
    std::get<scene::Text>(b.content).node_box = text_of(a).node_box;
    // Checked separately because the line above copies the box from a to b, so the JSON comparison
    // can no longer notice a wrong box.
    EXPECT_EQ(text_of(a).node_box.width, w);
    std::string ja, jb;
    scene::write_node_json(ja, a);
    scene::write_node_json(jb, b);
    EXPECT_EQ(ja, jb);
    // Makes sure the comparison covers something: the rotated line and the scaled span must yield
    // transforms, and the spans with x or y must yield offsets. Two trees that both lacked them
    // would also be equal.
    EXPECT_NE(ja.find("override_transform"), std::string::npos) << ja;
    EXPECT_NE(ja.find("override_offset"), std::string::npos) << ja;
}

TEST_F(TextEval, StyleOfASpanOutsideAnyText) {
    const test::Doc doc = load(R"([
        {"kind": "rect"},
        {"kind": "tspan", "text": "a", "font_size": 30}
    ])");
    // The span has no parent, so the walk covers this one node. The size set there is own, while
    // the unset weight takes the default and stays inherited, unlike on a text node, where
    // defaults count as own.
    EvalCtx ctx = doc.ctx();
    auto s = eval_text_style(doc.node(1), ctx);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->font_size.value, 30);
    EXPECT_TRUE(s->font_size.is_own());
    EXPECT_EQ(s->font_weight.value, 400) << "a walk that ends without a text node gives the default";
    EXPECT_FALSE(s->font_weight.is_own());
}

TEST_F(TextEval, InheritedExpressionErrorsSurfaceBelow) {
    // The text's size names a node the scene lacks: the text and every span below it fail.
    const test::Doc doc = load(R"([
        {"kind": "text", "w": 10, "h": 10, "x": 0, "y": 0, "font_size": ["auto_w", 99], "children": [1]},
        {"kind": "tspan", "text": "a"}
    ])");
    // The text has an explicit position and size, so the failure comes from the font size
    // expression and not from measuring an automatic box. The span, which sets no size itself,
    // must report the same message as the text.
    EvalCtx ctx = doc.ctx();
    EXPECT_EQ(message(eval_text_style(doc.node(1), ctx)), "node NodeId(99) not found");
    EXPECT_EQ(message(eval_node(doc.node(0), ctx)), "node NodeId(99) not found");
}

TEST_F(TextEval, UncommonRecordPresence) {
    // The reveal column is compared only when the record is present; in the other rows its 1 is
    // never read.
    struct Case {
        std::string attrs;
        bool present;
        double reveal;
    };
    // A decoration colour brings the record into being, while widths and offsets alone do not. A
    // reveal of 0.999 already counts as complete and 0.998 does not, so the cut lies between them.
    // NaN counts as complete too.
    const Case cases[] = {
        {R"("reveal": 1, "underline_width": 2)", false, 1},
        {R"("underline_offset": 3, "strike_width": 1)", false, 1},
        {R"("reveal": 0.999)", false, 1},
        {R"("reveal": 0.998)", true, 0.998},
        {R"("reveal": 0.5, "underline_width": 2)", true, 0.5},
        {R"("underline_color": "#ff0000")", true, 1},
        {R"("strike_color": "#00ff00", "reveal": 2)", true, 2},
        {std::string(R"("reveal": )") + kNaN, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        // The attributes are pasted into the object as they stand, so each entry must be a list of
        // JSON pairs without a trailing comma.
        const test::Doc doc = load(R"([{"kind": "text", )" + c.attrs + "}]");
        const scene::Node n = test::evaluated(doc, 0);
        const scene::Text& t = text_of(n);
        // This must be an ASSERT, since the next check dereferences the record.
        ASSERT_EQ(bool(t.uncommon), c.present);
        if (c.present) EXPECT_EQ(t.uncommon->reveal, c.reveal);
    }
    // Once the reveal and the strike colour have created the record, it also carries the widths
    // and offsets that could not create it alone. Fields the document leaves out stay empty
    // instead of taking a default number.
    const test::Doc doc = load(R"([{"kind": "text", "reveal": 0.5, "underline_width": 2, "strike_offset": -1,
                                     "strike_color": "#0000ff"}])");
    const scene::Node n = test::evaluated(doc, 0);
    const scene::DecorationOverrides& d = text_of(n).uncommon->decorations;
    EXPECT_EQ(d.underline_width, 2.0);
    EXPECT_FALSE(d.underline_color);
    EXPECT_FALSE(d.underline_offset);
    EXPECT_EQ(d.strike_offset, -1.0);
    EXPECT_EQ(d.strike_color, std::optional(values::Paint{values::Color{0, 0, 1, 1}}));
    EXPECT_FALSE(d.strike_width);
}

TEST_F(TextEval, TextNodeFields) {
    // The tline ends before frame 50 and the tspan starts after it: both still take part.
    const test::Doc doc = load(R"([
        {"kind": "text", "keep_aspect": false, "wrap": 120, "text_align": "right", "sh_language": "py",
         "sh_theme": "InspiredGitHub", "children": [1, 3]},
        {"kind": "tline", "end": 10, "text_align": "center", "underline_width": 2, "children": [2]},
        {"kind": "tspan", "text": "hello", "strike_color": "#ff0000"},
        {"kind": "tspan", "start": 90, "text": "there"},
        {"kind": "text"}
    ])",
                               "[0, 4]");
    // Frame 50 lies outside the time range of both the line and the second span, so a time filter
    // applied to text children would show up here as a missing child.
    const scene::Node n = test::evaluated(doc, 0, 50);
    const scene::Text& t = text_of(n);
    EXPECT_FALSE(t.keep_aspect);
    EXPECT_EQ(t.wrap, 120.0);
    EXPECT_EQ(t.text_align, scene::TextAlign::Right);
    EXPECT_EQ(**t.sh_language, "py");
    EXPECT_EQ(**t.sh_theme, "InspiredGitHub");
    // The decorations in this document belong to the line and the span, and they must not create a
    // record on the enclosing text.
    EXPECT_FALSE(t.uncommon);
    ASSERT_EQ(t.children.size(), 2u);
    const scene::TextGroup& line = line_at(t.children, 0);
    EXPECT_EQ(line.id, 1u);
    EXPECT_EQ(line.text_align, scene::TextAlign::Center);
    EXPECT_EQ(line.decorations.underline_width, 2.0);
    const scene::TextSpan& hello = span_at(line.children, 0);
    EXPECT_EQ(hello.id, 2u);
    EXPECT_EQ(*hello.text, "hello");
    EXPECT_TRUE(hello.decorations.strike_color);
    EXPECT_FALSE(hello.override_offset);
    EXPECT_FALSE(hello.override_transform);
    EXPECT_EQ(*span_at(t.children, 1).text, "there");

    // Measures the same children at the same frame, wrap width and alignment as the node above.
    // Leaving out any of them could give another size, and the exact comparison would fail.
    const auto size = test::measured(doc, {1, 3}, 50, 120.0f, scene::TextAlign::Right);
    EXPECT_EQ(t.node_box.width, size.first) << "the box takes the measured size";
    EXPECT_EQ(t.node_box.height, size.second);
    EXPECT_GT(size.first, 0);

    // Node 4 sets nothing, so it shows the defaults where node 0 showed explicit values. Without
    // children its box is 0 by 0.
    const scene::Node empty = test::evaluated(doc, 4);
    const scene::Text& e = text_of(empty);
    EXPECT_TRUE(e.children.empty());
    EXPECT_TRUE(e.keep_aspect);
    EXPECT_FALSE(e.wrap);
    EXPECT_EQ(e.text_align, scene::TextAlign::Left);
    EXPECT_FALSE(e.sh_language);
    EXPECT_EQ(e.node_box.width, 0);
    EXPECT_EQ(e.node_box.height, 0);
}

TEST_F(TextEval, SpanWithoutTextIsEmpty) {
    const test::Doc doc = load(R"([{"kind": "text", "children": [1]}, {"kind": "tspan"}])");
    const scene::Node n = test::evaluated(doc, 0);
    // A span without a text attribute still has a string to dereference, and that string is empty.
    EXPECT_EQ(*span_at(text_of(n).children, 0).text, "");
}

TEST_F(TextEval, ChildrenMustBeLinesOrSpans) {
    // The message names the offending child and not the text being evaluated. The second case puts
    // it one level down, so the check must hold inside lines as well as directly below the text.
    const std::pair<const char*, const char*> cases[] = {
        {R"([{"kind": "text", "children": [1]}, {"kind": "rect"}])", "expected tline or tspan node, got NodeId(1)"},
        {R"([{"kind": "text", "children": [1]}, {"kind": "tline", "children": [2]}, {"kind": "text"}])",
         "expected tline or tspan node, got NodeId(2)"},
        // With an explicit box nothing is measured; the scene children meet the rect themselves.
        {R"([{"kind": "text", "x": 0, "y": 0, "w": 5, "h": 5, "children": [1]}, {"kind": "ellipse"}])",
         "expected tline or tspan node, got NodeId(1)"},
    };
    for (const auto& [nodes, expected] : cases) {
        const test::Doc doc = load(nodes);
        EvalCtx ctx = doc.ctx();
        EXPECT_EQ(message(eval_node(doc.node(0), ctx)), expected) << nodes;
    }
    // Calls the child evaluation directly on a root node, so the kind check is shown not to depend
    // on a text above it.
    const test::Doc doc = load(R"([{"kind": "rect"}])");
    EvalCtx ctx = doc.ctx();
    EXPECT_EQ(message(eval_as_text_child(doc.node(0), ctx)), "expected tline or tspan node, got NodeId(0)");
}

TEST_F(TextEval, OverrideOffsets) {
    // One line of three spans: the second sets x only, the third x and y.
    const test::Doc doc = load(R"([
        {"kind": "text", "children": [1]},
        {"kind": "tline", "children": [2, 3, 4]},
        {"kind": "tspan", "text": "Hello"},
        {"kind": "tspan", "text": "World", "x": 100},
        {"kind": "tspan", "text": "!", "x": 7, "y": -3}
    ])");
    EvalCtx ctx = doc.ctx();
    // An override offset is the requested position minus the automatic one, worked out per axis.
    // If "World" would start at 40 by itself, x 100 gives an offset of 60, and the unset y gives
    // 0. Positions are therefore queried first and the offsets derived from them.
    const auto world = layout::text_default_pos(doc.node(3), ctx);
    const auto bang = layout::text_default_pos(doc.node(4), ctx);
    ASSERT_TRUE(world && bang);
    EXPECT_NEAR(world->first, test::measured(doc, {2}).first, 0.5) << "'World' starts after 'Hello'";

    const scene::Node n = test::evaluated(doc, 0);
    const auto& spans = line_at(text_of(n).children, 0).children;
    EXPECT_FALSE(span_at(spans, 0).override_offset);
    EXPECT_EQ(span_at(spans, 1).override_offset, std::pair(100 - world->first, 0.0f)) << "x only: dy is 0";
    EXPECT_EQ(span_at(spans, 2).override_offset, std::pair(7 - bang->first, -3 - bang->second));
    // Setting x or y moves a span through its offset alone; no transform may appear for it.
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(span_at(spans, i).override_transform);
}

TEST_F(TextEval, OverrideFromAnEnclosingLine) {
    // Centred text: the short second line starts right of the left edge, at its automatic x.
    const test::Doc doc = load(R"([
        {"kind": "text", "text_align": "center", "children": [1, 3]},
        {"kind": "tline", "children": [2]},
        {"kind": "tspan", "text": "A much longer first line"},
        {"kind": "tline", "x": 50, "children": [4, 5]},
        {"kind": "tspan", "text": "short"},
        {"kind": "tspan", "text": "own", "x": 80}
    ])");
    EvalCtx ctx = doc.ctx();
    const auto line_pos = layout::text_default_pos(doc.node(3), ctx);
    const auto own_pos = layout::text_default_pos(doc.node(5), ctx);
    ASSERT_TRUE(line_pos && own_pos);
    // The line's automatic x must be clearly above 0. At 0 the expected offset would be 50 even if
    // the automatic position were ignored, and the check below would prove nothing.
    EXPECT_GT(line_pos->first, 20) << "the line is centred";
    EXPECT_GT(own_pos->first, line_pos->first);

    const scene::Node n = test::evaluated(doc, 0);
    const auto& spans = line_at(text_of(n).children, 1).children;
    // The first span has no x of its own, so it moves with its line. For the second span its own x
    // replaces the line's: the expected offset is built from 80 alone, and the line's 50 is not
    // added.
    EXPECT_EQ(span_at(spans, 0).override_offset, std::pair(float(50 - double(line_pos->first)), 0.0f))
        << "the line's x against the line's own automatic x";
    EXPECT_EQ(span_at(spans, 1).override_offset, std::pair(float(80 - double(own_pos->first)), 0.0f))
        << "a span's own x against its own automatic x";
    EXPECT_FALSE(span_at(line_at(text_of(n).children, 0).children, 0).override_offset);
}

// Where the renderers draw the point (x, y) of a span's line: the span's transform, then the
// line's vertical position added.
std::pair<float, float> drawn(const AffineTransform& t, float x, float y, float line_y) {
    // Applies the matrix, then shifts down by the line's position, in that order because the shift
    // is not part of the span's transform. For a quarter turn, with a and d 0, b 1 and c −1, the
    // point (x, y) lands at (e − y, f + x + line_y).
    return {t.a * x + t.c * y + t.e, t.b * x + t.d * y + t.f + line_y};
}

TEST_F(TextEval, LineRotationIsSharedBySiblingSpans) {
    // The same rotated line first in its text, and below another line.
    auto doc_with = [](bool below) {
        // Only the text's child list changes between the variants. Nodes 1 and 2 stay in the
        // document even when unlisted, so the rotated line is node 3 both times. Doubled braces
        // are literal ones for fmt.
        return load(fmt::format(R"([
            {{"kind": "text", "children": [{}]}},
            {{"kind": "tline", "children": [2]}},
            {{"kind": "tspan", "text": "first line"}},
            {{"kind": "tline", "rotation": 90, "children": [4, 5]}},
            {{"kind": "tspan", "text": "ab"}},
            {{"kind": "tspan", "text": "cd"}}
        ])",
                                below ? "1, 3" : "3"));
    };
    for (bool below : {false, true}) {
        SCOPED_TRACE(below ? "below the first line" : "first line");
        const test::Doc doc = doc_with(below);
        // The line's own size (measured alone), its place in the laid-out text, and where the
        // renderers put its line.
        const auto [w, h] = test::measured(doc, {3});
        const float line_y = below ? test::measured(doc, {1}).second : 0.0f;
        EvalCtx ctx = doc.ctx();
        const auto raw = layout::text_raw_pos(doc.node(3), ctx);
        ASSERT_TRUE(raw);
        EXPECT_EQ(*raw, std::pair(0.0f, line_y));

        const scene::Node n = test::evaluated(doc, 0);
        const auto& lines = text_of(n).children;
        const auto& spans = line_at(lines, below ? 1 : 0).children;
        const auto& a = span_at(spans, 0).override_transform;
        const auto& b = span_at(spans, 1).override_transform;
        ASSERT_TRUE(a && b);
        // The rotation belongs to the line, so both spans must turn about the line's centre with
        // one matrix. A pivot per span would give two different matrices and tear the line apart.
        EXPECT_EQ(*a, *b);
        EXPECT_NEAR(a->b, 1, 1e-6) << "a quarter turn";
        if (!below) {
            // Checked for the first line only, where raw is (0, 0) and there is no line offset to
            // allow for. The leading translation then changes nothing, and what remains is a
            // quarter turn about (w / 2, h / 2).
            const AffineTransform placed = renderer_core::transform::positional_transform(
                AffineTransform::identity(), raw->first, raw->second, 1, 1, 90, w * 0.5f, h * 0.5f);
            EXPECT_EQ(*a, (AffineTransform{1, 0, 0, 1, -raw->first, -raw->second}.concat(placed)));
        }
        // Drawn, the pivot (the line's laid-out place plus half its size, in the text's space)
        // stays where it is, and the line's top-left corner turns about it.
        const float cx = raw->first + w * 0.5f, cy = raw->second + h * 0.5f;
        // The point is passed relative to its line, because drawn adds line_y back at the end.
        const auto pivot = drawn(*a, cx, cy - line_y, line_y);
        EXPECT_NEAR(pivot.first, cx, 1e-3);
        EXPECT_NEAR(pivot.second, cy, 1e-3);
        // With w 40, h 20 and raw (0, 0), the pivot is (20, 10) and the corner (0, 0) must land at
        // (30, −10): half the height to the right of the pivot and half the width above it.
        const auto corner = drawn(*a, raw->first, raw->second - line_y, line_y);
        EXPECT_NEAR(corner.first, cx + (cy - raw->second), 1e-3);
        EXPECT_NEAR(corner.second, cy - (cx - raw->first), 1e-3);
        if (below) EXPECT_FALSE(span_at(line_at(lines, 0).children, 0).override_transform);
    }
}

TEST_F(TextEval, SpanTransformOfItsOwn) {
    // A scaled span about an explicit pivot; its sibling has none.
    const test::Doc doc = load(R"([
        {"kind": "text", "children": [1]},
        {"kind": "tline", "children": [2, 3]},
        {"kind": "tspan", "text": "ab"},
        {"kind": "tspan", "text": "cd", "scale_x": 2, "pivot_x": 0, "pivot_y": 0}
    ])");
    EvalCtx ctx = doc.ctx();
    // The pivot of 0 is relative to the span's laid-out place, so in the text's space the fixed
    // point is raw->first. If the span starts at 15, then x' = 2x − 15: 15 stays at 15 and 20
    // moves to 25.
    const auto raw = layout::text_raw_pos(doc.node(3), ctx);
    ASSERT_TRUE(raw);
    const scene::Node n = test::evaluated(doc, 0);
    const auto& spans = line_at(text_of(n).children, 0).children;
    EXPECT_FALSE(span_at(spans, 0).override_transform);
    const auto& t = span_at(spans, 1).override_transform;
    ASSERT_TRUE(t);
    // x' = px + 2 (x − px): doubles the distance from the span's laid-out start.
    EXPECT_FLOAT_EQ(t->a, 2);
    EXPECT_FLOAT_EQ(t->e, -raw->first);
    EXPECT_FLOAT_EQ(t->d, 1);
    EXPECT_FLOAT_EQ(t->f, 0);
}

TEST_F(TextEval, NestedMeasurementWhileEvaluatingChildren) {
    // The first text's span size is the second text's measured height: measuring that text
    // happens while the first one's children are evaluated, before its own layout.
    const test::Doc doc = load(R"([
        {"kind": "text", "children": [1]},
        {"kind": "tspan", "text": "big", "font_size": ["auto_h", 2]},
        {"kind": "text", "children": [3]},
        {"kind": "tspan", "text": "Reference", "font_size": 30}
    ])",
                               "[0, 2]");
    // Measured from the second text's child list, independently of the first text, to give the
    // size its span has to receive.
    const double reference = test::measured(doc, {3}).second;
    const scene::Node n = test::evaluated(doc, 0);
    const scene::Text& t = text_of(n);
    EXPECT_EQ(span_at(t.children, 0).text_style.font_size.value, reference);
    // The outer box must fit its own span and must not be disturbed by the layout run for the
    // other text in between.
    EXPECT_EQ(t.node_box.height, test::measured(doc, {1}).second);
}

TEST_F(TextEval, SelfReferences) {
    // A style field naming the text's own height: the re-entered read inside it counts as 0.
    const test::Doc guarded = load(R"([
        {"kind": "text", "font_size": ["+", 5, ["auto_h", 0]], "children": [1]},
        {"kind": "tspan", "text": "x"}
    ])");
    // A twin with the size written as plain 5. Equal heights prove that the final layout uses the
    // resolved size and not the 0 that stood in for it during the nested measurement.
    const test::Doc plain = load(R"([
        {"kind": "text", "font_size": 5, "children": [1]},
        {"kind": "tspan", "text": "x"}
    ])");
    const scene::Node n = test::evaluated(guarded, 0);
    const scene::Text& t = text_of(n);
    EXPECT_EQ(t.text_style.font_size.value, 5) << "measured with the re-entered size 0: height 0";
    EXPECT_TRUE(t.text_style.font_size.is_own());
    EXPECT_EQ(span_at(t.children, 0).text_style.font_size.value, 5);
    EXPECT_EQ(t.node_box.height, test::measured(plain, {1}).second) << "laid out at size 5";
    EXPECT_GT(t.node_box.height, 0);

    // The wrap width is read without the guard: a wrap naming the text's own width ends with an
    // error instead of exhausting the stack.
    const test::Doc unguarded = load(R"([
        {"kind": "text", "wrap": ["auto_w", 0], "children": [1]},
        {"kind": "tspan", "text": "x"}
    ])");
    std::string error;
    // Runs the evaluation on a 4 MiB stack, so the depth bound has to trigger before that much
    // stack is used up. The message is copied out and checked afterwards.
    test::run_with_stack(4 << 20, [&] {
        EvalCtx ctx = unguarded.ctx();
        error = message(eval_node(unguarded.node(0), ctx));
    });
    EXPECT_NE(error.find("too deep"), std::string::npos) << error;
}

// A text whose content is `depth` lines, each the only child of the one before, around one span.
std::string nested_lines(uint32_t depth) {
    std::string nodes = R"([{"kind": "text", "children": [1]})";
    for (uint32_t i = 1; i <= depth; ++i)
        nodes += fmt::format(R"(, {{"kind": "tline", {}"children": [{}]}})", i == 1 ? R"("font_size": 9, )" : "",
                             i + 1);
    return nodes + R"(, {"kind": "tspan", "text": "deep"}])";
}

TEST_F(TextEval, DeepLinesOnAWorkerStack) {
    // Nearly as deep as the evaluation bound lets through, on a pool worker's stack; deeper
    // nesting ends with an error, not with the stack.
    const test::Doc deep = load(nested_lines(900));
    const test::Doc deeper = load(nested_lines(5000));
    std::string deep_result, deeper_result;
    // The built scene is local to this function, so tearing down the nested tree also happens on
    // the limited stack. Results leave as strings, and an early failure puts its message where "9
    // inherited" is expected.
    test::run_with_stack(4 << 20, [&] {
        auto scene = deep.anim->build_scene(0, std::nullopt);
        if (!scene) {
            deep_result = scene.error().message;
            return;
        }
        // Goes down by loop, following the first child until it is no longer a line, so the test's
        // own walk needs no stack per level.
        const scene::TextChild* c = &text_of(scene->children.at(0)).children.at(0);
        while (const auto* line = std::get_if<scene::TextGroup>(c)) c = &line->children.at(0);
        const scene::TextStyle& style = std::get<scene::TextSpan>(*c).text_style;
        deep_result = fmt::format("{} {}", style.font_size.value, style.font_size.is_own() ? "own" : "inherited");
        deeper_result = message(deeper.anim->build_scene(0, std::nullopt));
    });
    EXPECT_EQ(deep_result, "9 inherited");
    EXPECT_NE(deeper_result.find("too deep"), std::string::npos) << deeper_result;
}

TEST_F(TextEval, FramesOnSeveralThreadsAgree) {
    // Measurement, placement and overrides on several threads at once, each with its own layout
    // engine, give the trees of one thread.
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["column", 4, 0.5, false], "children": [1, 5]},
        {"kind": "text", "children": [2]},
        {"kind": "tline", "rotation": 10, "children": [3, 4]},
        {"kind": "tspan", "text": "one", "x": 3},
        {"kind": "tspan", "text": "two"},
        {"kind": "text", "text_align": "center", "children": [6, 7]},
        {"kind": "tspan", "text": "three", "font_size": {"k": [[0, 10], [40, 30, "linear"]]}},
        {"kind": "tspan", "text": "four four", "y": 9}
    ])");
    // Joins the JSON of every third frame, 14 in all from 0 to 39 when from is 0. An error is
    // returned as the text, so it turns up in the comparison instead of being lost inside a
    // thread.
    auto trees = [&](uint32_t from) {
        std::string out;
        for (uint32_t f = from; f < from + 40; f += 3) {
            auto s = doc.anim->build_scene(f, std::nullopt);
            if (!s) return s.error().message;
            out += scene::to_json(*s);
        }
        return out;
    };
    const std::string expected = trees(0);
    // Without this, a build failing with the same message on every thread would pass as agreement.
    ASSERT_NE(expected.find("\"override_transform\""), std::string::npos) << expected;
    std::vector<std::string> got(6);
    std::vector<std::thread> threads;
    // The vector has its final size before the first thread starts, and each thread writes only
    // its own element, so no lock is needed. The index is captured by value because the loop goes
    // on changing it.
    for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = trees(0); });
    // All threads must be joined before the results are read, and before the document and the
    // lambda they refer to go out of scope.
    for (std::thread& t : threads) t.join();
    for (const std::string& g : got) EXPECT_EQ(g, expected);
}

}  // namespace
}  // namespace engine::eval
