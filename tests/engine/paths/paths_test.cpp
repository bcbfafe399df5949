/*
 * Checks path geometry on small JSON documents in which node 0 is a path and its move, line, cubic
 * and close commands follow as nodes 1, 2 and so on. The path_of helper builds such a document,
 * point samples it through point_in_path at a fraction t of the total length, and length goes
 * through the path_len expression operator instead. Some tests also look at the segments from
 * build_segments or at its error messages.
 */
#include "engine/paths/paths.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "engine/eval_support.h"

namespace engine::paths {
namespace {

using test::load;
using test::message;

// A path node 0 whose children are the given command records, numbered from 1.
test::Doc path_of(const std::string& commands, size_t count) {
    // The count must equal the number of records in commands: a smaller one leaves records out of
    // the path, a larger one names nodes that do not exist. With 2 the list is "1, 2"; with 0 both
    // the list and the separator before the records are empty, so the JSON stays valid.
    std::string children;
    for (size_t i = 0; i < count; ++i) children += fmt::format("{}{}", i ? ", " : "", i + 1);
    return load(fmt::format(R"([{{"kind": "path", "children": [{}]}}{}{}])", children, count ? ", " : "", commands));
}

std::string point(const test::Doc& doc, double t, uint32_t frame = 0) {
    eval::EvalCtx ctx = doc.ctx(frame);
    auto p = point_in_path(ctx, NodeId{0}, t);
    // An error comes back as its message, so a failed lookup shows up as a readable mismatch.
    return p ? fmt::format("({}, {})", p->x, p->y) : p.error().message;
}

double length(const test::Doc& doc) { return *test::eval_number(doc, R"(["path_len", 0])"); }

TEST(Paths, StraightLine) {
    const test::Doc doc = path_of(R"({"kind": "move", "x": 0, "y": 0}, {"kind": "line", "x": 3, "y": 4})", 2);
    EXPECT_EQ(length(doc), 5);
    EXPECT_EQ(point(doc, 0.5), "(1.5, 2)");
    // Fractions outside 0 to 1 are held at the ends of the path.
    EXPECT_EQ(point(doc, -1), "(0, 0)");
    EXPECT_EQ(point(doc, 2), "(3, 4)");
}

TEST(Paths, SquareWithClose) {
    const test::Doc doc = path_of(
        R"({"kind": "move", "x": 0, "y": 0}, {"kind": "line", "x": 10, "y": 0}, {"kind": "line", "x": 10, "y": 10},
           {"kind": "line", "x": 0, "y": 10}, {"kind": "close"})",
        5);
    eval::EvalCtx ctx = doc.ctx();
    auto s = build_segments(ctx, NodeId{0});
    ASSERT_TRUE(s);
    ASSERT_EQ(s->segs.size(), 4u) << "the close adds the way back";
    for (const Seg& seg : s->segs) EXPECT_EQ(seg.arc_length(), 10);
    EXPECT_EQ(point(doc, 0.25), "(10, 0)") << "the end of the first segment";
    // 0.875 of 40 is 35: three sides take 30, and 5 more lead down the closing side from (0, 10).
    EXPECT_EQ(point(doc, 0.875), "(0, 5)");
    EXPECT_EQ(length(doc), 40);
}

TEST(Paths, Closes) {
    // A close already at the subpath start adds nothing; a close before any move goes to (0, 0).
    const test::Doc at_start = path_of(
        R"({"kind": "move", "x": 1, "y": 1}, {"kind": "line", "x": 5, "y": 1}, {"kind": "line", "x": 1, "y": 1},
           {"kind": "close"})",
        4);
    eval::EvalCtx ctx = at_start.ctx();
    EXPECT_EQ(build_segments(ctx, NodeId{0})->segs.size(), 2u);
    const test::Doc no_move = path_of(R"({"kind": "line", "x": 0, "y": 6}, {"kind": "close"})", 2);
    EXPECT_EQ(length(no_move), 12);
    // The line and the way back make 12; 0.75 of that is 9, which is 3 units into the return from
    // (0, 6).
    EXPECT_EQ(point(no_move, 0.75), "(0, 3)");
}

TEST(Paths, CubicWithoutControlsMeasuresAsItsChord) {
    const test::Doc doc = path_of(R"({"kind": "move", "x": 0, "y": 0}, {"kind": "cubic", "x": 30, "y": 40})", 2);
    EXPECT_NEAR(length(doc), 50, 1e-9);
    // The omitted c1_x and c2_x are expected to act as 0 and 100, the x of the start and of the
    // end.
    const test::Doc curved =
        path_of(R"({"kind": "move", "x": 0, "y": 0}, {"kind": "cubic", "x": 100, "y": 0, "c1_y": 50, "c2_y": 50})", 2);
    EXPECT_GT(length(curved), 100);
    // Half the length is the curve's point at parameter 0.5 (no arc-length reparametrisation).
    const Point mid = cubic_bezier_point({0, 0}, {0, 50}, {100, 50}, {100, 0}, 0.5);
    EXPECT_EQ(point(curved, 0.5), fmt::format("({}, {})", mid.x, mid.y));
    EXPECT_EQ(mid.y, 37.5);
}

TEST(Paths, FirstAndLastPoints) {
    const test::Doc moves = path_of(
        R"({"kind": "move", "x": 10, "y": 10}, {"kind": "move", "x": 20, "y": 20}, {"kind": "line", "x": 30, "y": 30},
           {"kind": "move", "x": 7, "y": 8})",
        4);
    EXPECT_EQ(point(moves, 0), "(10, 10)") << "the first move, not the first segment's start";
    EXPECT_EQ(point(moves, 1), "(7, 8)") << "a trailing move is the last point";
    const test::Doc only_moves = path_of(R"({"kind": "move", "x": 3, "y": 4}, {"kind": "move", "x": 5, "y": 6})", 2);
    // -0.0 compares equal to 0, so the sign bit has to be tested directly.
    EXPECT_TRUE(std::signbit(length(only_moves))) << "no segments: -0.0";
    EXPECT_EQ(point(only_moves, 0.5), "(3, 4)");
    const test::Doc empty = path_of("", 0);
    EXPECT_EQ(length(empty), 0);
    EXPECT_EQ(point(empty, 0.5), "(0, 0)");
    const test::Doc zero = path_of(R"({"kind": "move", "x": 2, "y": 2}, {"kind": "line", "x": 2, "y": 2})", 2);
    // A total length of zero must still give the point, not a NaN from a division by it.
    EXPECT_EQ(point(zero, 0.5), "(2, 2)");
}

TEST(Paths, CommandsTakePartWhateverTheirFrames) {
    const test::Doc doc =
        path_of(R"({"kind": "move", "x": 0, "y": 0, "start": 50}, {"kind": "line", "x": 3, "y": 4, "end": 1})", 2);
    // Frame 20 lies before the move's start and after the line's end.
    EXPECT_EQ(point(doc, 0.5, 20), "(1.5, 2)");
}

TEST(Paths, WrongKinds) {
    const test::Doc doc = load(R"([
        {"kind": "path", "children": [1, 4]},
        {"kind": "move"},
        {"kind": "rect"},
        {"kind": "path", "children": [99]},
        {"kind": "rect"}
    ])",
                               "[0, 2, 3]");
    eval::EvalCtx ctx = doc.ctx();
    // Ids are positions in the array: child 1 is a valid move, so the failure comes from the rect
    // at 4.
    EXPECT_EQ(message(build_segments(ctx, NodeId{0})), "unexpected node kind in path children: NodeId(4)");
    EXPECT_EQ(message(build_segments(ctx, NodeId{3})), "node NodeId(99) not found");
    EXPECT_EQ(message(build_segments(ctx, NodeId{7})), "node NodeId(7) not found");
    // A prefix test: the rest of the node's debug text is left open.
    EXPECT_EQ(message(build_segments(ctx, NodeId{2})).rfind("expected path node, got Rect { node_box: ", 0), 0u);
}

}  // namespace
}  // namespace engine::paths
