#include "engine/eval/node_transform.h"

#include <cmath>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/eval_support.h"

namespace engine::eval {
namespace {

using test::load;
using test::message;

// Node 0: a group at (100, 50), 100 × 100, holding rects 1 and 2 and group 3.
// Node 3: a group at (10, 0), 100 × 100, rotated 90° about its centre, holding rect 4.
// Node 5: a rect rotated 45° in the scene. Node 6: a group with scale_x 0. Node 7: a path.
const char* kNodes = R"([
    {"kind": "group", "layout": ["center"], "x": 100, "y": 50, "w": 100, "h": 100, "children": [1, 2, 3]},
    {"kind": "rect", "x": 1, "y": 1, "w": 5, "h": 5, "rotation": 30},
    {"kind": "rect", "x": 9, "y": 9, "w": 5, "h": 5, "scale_x": 2},
    {"kind": "group", "layout": ["center"], "x": 10, "y": 0, "w": 100, "h": 100, "rotation": 90, "children": [4]},
    {"kind": "rect", "x": 0, "y": 0, "w": 1, "h": 1},
    {"kind": "rect", "x": 40, "y": 40, "w": 10, "h": 10, "rotation": 45},
    {"kind": "group", "layout": ["center"], "x": 0, "y": 0, "w": 10, "h": 10, "scale_x": 0},
    {"kind": "path"}
])";

std::string mapped(const test::Doc& doc, int64_t source, int64_t target, double x, double y) {
    EvalCtx ctx = doc.ctx();
    auto r = node_transform(NodeId{uint32_t(source)}, NodeId{uint32_t(target)}, ctx, x, y);
    if (!r) return r.error().message;
    // Round away floating-point dust of the rotations.
    auto clean = [](double v) { return std::fabs(v - std::round(v)) < 1e-9 ? std::round(v) + 0.0 : v; };
    return fmt::format("({}, {})", clean(r->first), clean(r->second));
}

TEST(NodeTransform, MapsThroughContainersOnly) {
    const test::Doc doc = load(kNodes, "[0, 5, 6, 7]");
    struct Case {
        int64_t source, target;
        double x, y;
        std::string expected;
    };
    const Case cases[] = {
        {-1, -1, 3, 4, "(3, 4)"},
        {0, 0, 3, 4, "(3, 4)"},
        {99, 98, 3, 4, "(3, 4)"},       // ids naming no node: scene space on both sides
        {0, -1, 10, 10, "(110, 60)"},
        {-1, 0, 110, 60, "(10, 10)"},
        {1, 2, 3, 4, "(3, 4)"},          // same container: the chains cancel
        {1, -1, 3, 4, "(103, 54)"},      // a rect lives in its group's space
        {5, -1, 3, 4, "(3, 4)"},         // a rotated rect is no container
        {3, 0, 100, 50, "(60, 100)"},    // G2 → G1: only G2's transform
        {4, 0, 100, 50, "(60, 100)"},
        {0, 3, 60, 100, "(100, 50)"},    // G1 → G2: only G2's inverse
        {3, -1, 100, 50, "(160, 150)"},
        {-1, 3, 160, 150, "(100, 50)"},
        {7, -1, 3, 4, "(3, 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} -> {}", c.source, c.target));
        EXPECT_EQ(mapped(doc, c.source, c.target, c.x, c.y), c.expected);
    }
}

TEST(NodeTransform, ZeroScaleGivesInfinityOrNaNWithoutError) {
    const test::Doc doc = load(kNodes, "[0, 5, 6, 7]");
    EvalCtx ctx = doc.ctx();
    auto inf = node_transform(NodeId::scene(), NodeId{6}, ctx, 7, 5);
    ASSERT_TRUE(inf);
    EXPECT_TRUE(std::isinf(inf->first));
    EXPECT_EQ(inf->second, 5);
    auto nan = node_transform(NodeId::scene(), NodeId{6}, ctx, 5, 5);
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(nan->first));
}

TEST(NodeTransform, OwnTransformAndChains) {
    const test::Doc doc = load(kNodes, "[0, 5, 6, 7]");
    EvalCtx ctx = doc.ctx();
    auto t = node_own_transform(doc.node(3), ctx);
    ASSERT_TRUE(t);
    EXPECT_EQ(std::tuple(t->tx, t->ty, t->sx, t->sy, t->px, t->py), std::tuple(10, 0, 1, 1, 50, 50));
    EXPECT_NEAR(t->sin_t, 1, 1e-15);
    EXPECT_THAT(message(node_own_transform(doc.node(7), ctx)),
                testing::AllOf(testing::StartsWith("node Path { style: Style {"), testing::EndsWith("} is not box")));
    EXPECT_EQ(*ancestor_chain(ctx, NodeId{4}), (std::vector<NodeId>{NodeId{3}, NodeId{0}}));
    EXPECT_EQ(*ancestor_chain(ctx, NodeId{3}), (std::vector<NodeId>{NodeId{3}, NodeId{0}}));
    EXPECT_TRUE(ancestor_chain(ctx, NodeId::scene())->empty());
    EXPECT_TRUE(ancestor_chain(ctx, NodeId{42})->empty());
}

TEST(NodeTransform, TransformErrorsPassThrough) {
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["center"], "x": ["auto_w", 99], "children": [1]},
        {"kind": "rect"}
    ])");
    EXPECT_EQ(mapped(doc, 1, -1, 0, 0), "node NodeId(99) not found");
}

TEST(NodeTransform, LoopingParentLinksFail) {
    // Nodes 1 and 2 list each other; no root reaches them.
    const test::Doc doc = load(R"([
        {"kind": "rect"},
        {"kind": "group", "layout": ["center"], "children": [2]},
        {"kind": "group", "layout": ["center"], "children": [1]}
    ])");
    EXPECT_EQ(mapped(doc, 1, -1, 0, 0), "parent links of node NodeId(1) form a loop");
    EXPECT_EQ(mapped(doc, -1, 2, 0, 0), "parent links of node NodeId(2) form a loop");
}

TEST(NodeTransform, PositionThroughItselfEndsInAnError) {
    // The group's x maps a point out of its own child: computing it needs the group's own
    // transform, whose x is that same expression, read without the guard.
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["center"], "x": ["map_x", 1, -1, 0, 0], "w": 10, "h": 10, "children": [1]},
        {"kind": "rect", "w": 1, "h": 1}
    ])");
    EXPECT_EQ(mapped(doc, 1, -1, 0, 0), "evaluation too deep at node NodeId(0)");
}

}  // namespace
}  // namespace engine::eval
