#include "engine/eval/eval_ctx.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/eval/attr_read.h"
#include "engine/eval/node_eval.h"
#include "engine/eval_support.h"
#include "engine/layout/layout.h"

namespace engine::eval {
namespace {

using test::load;
using test::message;
using testing::StartsWith;

const nodes::NodeBox& box_of(const test::Doc& doc, uint32_t id) { return *layout::layout_box(doc.node(id).kind); }

TEST(EvalCtx, NodeLookup) {
    const test::Doc doc = load(R"([{"kind": "rect"}])");
    EvalCtx ctx = doc.ctx(7);
    EXPECT_EQ(ctx.frame(), 7u);
    EXPECT_EQ(*ctx.node(NodeId{0}), &doc.node(0));
    EXPECT_EQ(message(ctx.node(NodeId{12})), "node NodeId(12) not found");
    EXPECT_EQ(message(ctx.node(NodeId::scene())), "node NodeId(4294967295) not found");
}

TEST(EvalCtx, GuardedReadsDefaultsAndReentry) {
    // Rect 0: scale_x reads its own automatic x, which reads scale_x again (through the
    // bounding-box offset): the inner read is 0, not the default 1.
    const test::Doc doc = load(R"([
        {"kind": "rect", "w": 10, "h": 10, "scale_x": ["+", 2, ["auto_x", 0]]},
        {"kind": "rect", "w": 10, "h": 10}
    ])",
                               "[0, 1]");
    EvalCtx ctx = doc.ctx();
    // Absent: exactly the default, the guard untouched.
    EXPECT_EQ(*eval_or(box_of(doc, 1).scale_x, ctx, 1.0), 1.0);
    EXPECT_EQ(*eval_or_else(box_of(doc, 1).pivot_x, ctx, [] { return base::Result<double>(21.5); }), 21.5);
    // Inside its own evaluation scale_x reads 0: the box has outer width 0 and its bounding box
    // sits at its pivot (5, 5), so auto x = 1920 × 0.5 − 5 = 955 and the scale 957.
    auto sx = eval_or(box_of(doc, 0).scale_x, ctx, 1.0);
    ASSERT_TRUE(sx) << sx.error().message;
    EXPECT_EQ(*sx, 957);
    EXPECT_EQ(ctx.guard_size(), 0u);
}

TEST(EvalCtx, KeyframesWithoutAValueReadAsAbsent) {
    // An empty map, and a map that starts with a hold, have no value before their first
    // keyframe: reads take the attribute's absent rule (the default, or automatic layout).
    const test::Doc doc = load(R"([
        {"kind": "rect", "w": {"k": []}, "h": {"k": [[0], [10, 4, "linear"]]},
         "scale_x": {"k": [[2], [10, 3, "linear"]]}, "x": {"k": [[0], [5]]}, "y": 7}
    ])");
    auto box = [&](uint32_t frame) {
        auto n = doc.anim->build_scene(frame, std::nullopt);
        if (!n) return n.error().message;
        const scene::NodeBox& b = std::get<scene::Rect>(n->children.at(0).content).node_box;
        return fmt::format("{} {} {} {}", b.x, b.width, b.height, b.scale_x);
    };
    EXPECT_EQ(box(1), "960 0 0 1");
    EXPECT_EQ(box(10), "960 0 4 3");
}

TEST(EvalCtx, GuardIsReleasedAfterAnError) {
    const test::Doc doc = load(R"([
        {"kind": "rect", "w": 10, "h": 10, "scale_x": ["+", ["auto_w", 99], 1]}
    ])");
    EvalCtx ctx = doc.ctx();
    EXPECT_EQ(message(eval_or(box_of(doc, 0).scale_x, ctx, 1.0)), "node NodeId(99) not found");
    EXPECT_EQ(ctx.guard_size(), 0u);
    // Read again: evaluated again (same error), not taken for a re-entry (0).
    EXPECT_EQ(message(eval_or(box_of(doc, 0).scale_x, ctx, 1.0)), "node NodeId(99) not found");
}

TEST(EvalCtx, IdenticalExpressionsOfTwoNodesAreIndependent) {
    // Both scales read the other rect's automatic x; neither read is a re-entry of the other.
    const test::Doc doc = load(R"([
        {"kind": "rect", "w": 10, "h": 10, "x": 0, "y": 0, "scale_x": ["auto_w", 1]},
        {"kind": "rect", "w": 10, "h": 10, "x": 0, "y": 0, "scale_x": ["auto_w", 1]}
    ])",
                               "[0, 1]");
    EvalCtx ctx = doc.ctx();
    EXPECT_TRUE(ctx.begin_eval(&box_of(doc, 0).scale_x));
    EXPECT_TRUE(ctx.begin_eval(&box_of(doc, 1).scale_x));
    EXPECT_FALSE(ctx.begin_eval(&box_of(doc, 1).scale_x));
    ctx.end_eval(&box_of(doc, 1).scale_x);
    ctx.end_eval(&box_of(doc, 0).scale_x);
    EXPECT_EQ(ctx.guard_size(), 0u);
}

TEST(EvalCtx, CyclesThroughDirectReadsEndInAnError) {
    struct Case {
        const char* what;
        std::string nodes;
    };
    const Case cases[] = {
        {"a child as wide as its own centre group",
         R"([{"kind": "group", "layout": ["center"], "children": [1]}, {"kind": "rect", "w": ["auto_w", 0], "h": 1}])"},
        {"a row's gap that is the row's own width",
         R"([{"kind": "group", "layout": ["row", ["auto_w", 0], 0, false], "children": [1, 2]},
             {"kind": "rect", "w": 1, "h": 1}, {"kind": "rect", "w": 1, "h": 1}])"},
        {"a position mapped through its own group",
         R"([{"kind": "group", "layout": ["center"], "x": ["map_x", 1, -1, 0, 0], "w": 10, "h": 10, "children": [1]},
             {"kind": "rect", "w": 1, "h": 1}])"},
        {"a path command placed on its own path",
         R"([{"kind": "path", "children": [1, 2]}, {"kind": "move", "x": ["path_x", 0, 0.5]}, {"kind": "line", "x": 5}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Doc doc = load(c.nodes);
        EXPECT_THAT(message(doc.anim->build_scene(0, std::nullopt)), StartsWith("evaluation too deep at node NodeId("));
    }
}

TEST(EvalCtx, DeepTreesEndInAnErrorNamingTheNode) {
    // Node records are a flat list: a chain of 10,000 groups is a small document.
    const test::Doc doc = test::load_doc(test::scene_doc(test::nested_groups(10000)));
    EXPECT_THAT(message(doc.anim->build_scene(0, std::nullopt)), StartsWith("evaluation too deep at node NodeId("));
    // Within the bound the same chain evaluates: each group centres the next.
    const test::Doc shallow = test::load_doc(test::scene_doc(test::nested_groups(300)));
    auto scene = shallow.anim->build_scene(0, std::nullopt);
    ASSERT_TRUE(scene) << scene.error().message;
    const scene::Node* n = &scene->children.at(0);
    int depth = 0;
    while (const auto* g = std::get_if<scene::Group>(&n->content)) {
        EXPECT_EQ(g->node_box.width, 10);
        n = &g->children.at(0);
        ++depth;
    }
    EXPECT_EQ(depth, 300);
}

TEST(EvalCtx, DeepestEvaluationsFitHalfAPoolWorkerStack) {
    // Each case runs into the depth bound; on a 2 MiB stack (half of a 4 MiB pool worker's) it
    // must end in the error, not in a crash.
    std::string deep_expr = R"(["auto_w", 0])";
    for (int i = 0; i < 100; ++i) deep_expr = "[\"+\", 1, " + deep_expr + "]";
    std::string deep_keyframes = R"(["auto_w", 0])";
    for (int i = 0; i < 40; ++i) deep_keyframes = "{\"k\": [[0, " + deep_keyframes + "]]}";
    std::string self_sized_rows = "[";
    for (int i = 0; i < 5000; ++i)
        self_sized_rows += fmt::format(
            R"({{"kind": "group", "layout": ["row", 1, 0.5, false], "w": ["+", 1, ["auto_w", {}]], "children": [{}]}},)",
            i, i + 1);
    self_sized_rows += R"({"kind": "rect", "w": 1, "h": 1}])";
    const std::string cases[] = {
        test::nested_groups(5000),
        self_sized_rows,
        R"([{"kind": "group", "layout": ["center"], "x": ["map_x", 1, -1, 0, 0], "w": 10, "h": 10, "children": [1]},
            {"kind": "rect", "w": 1, "h": 1}])",
        R"([{"kind": "path", "children": [1, 2]}, {"kind": "move", "x": ["path_x", 0, 0.5]}, {"kind": "line", "x": 5}])",
        fmt::format(R"([{{"kind": "group", "layout": ["center"], "children": [1]}}, {{"kind": "rect", "w": {}, "h": 1}}])",
                    deep_expr),
        fmt::format(R"([{{"kind": "group", "layout": ["center"], "children": [1]}}, {{"kind": "rect", "w": {}, "h": 1}}])",
                    deep_keyframes),
    };
    for (const std::string& nodes : cases) {
        const test::Doc doc = load(nodes);
        std::string result;
        test::run_with_stack(2 << 20, [&] { result = message(doc.anim->build_scene(0, std::nullopt)); });
        EXPECT_THAT(result, StartsWith("evaluation too deep at node NodeId(")) << nodes.substr(0, 120);
    }
}

// Node 0 is a group whose two children are both node 1, whose two children are both node 2, …:
// `levels` levels, 2^levels paths to the last.
std::string shared_subtrees(int levels, const char* last = R"({"kind": "rect", "w": 1, "h": 1})") {
    std::string nodes = "[";
    for (int i = 0; i < levels; ++i)
        nodes += fmt::format(R"({{"kind": "group", "layout": ["center"], "children": [{0}, {0}]}},)", i + 1);
    return nodes + last + "]";
}

TEST(EvalCtx, SharedSubtreesAreBoundedPerFrame) {
    // 2^30 paths: the frame fails once a million nodes were evaluated.
    const test::Doc doc = load(shared_subtrees(30));
    EXPECT_THAT(message(doc.anim->build_scene(0, std::nullopt)),
                StartsWith("frame too large: more than 1000000 nodes evaluated, at node NodeId("));
    // A small sharing is fine: 2^10 leaves.
    const test::Doc small = load(shared_subtrees(10));
    EXPECT_TRUE(small.anim->build_scene(0, std::nullopt));
}

TEST(EvalCtx, LayoutOfSharedSubtreesIsBoundedPerFrame) {
    // The rect's scale reads the natural width of a shared tree no root reaches; inside that
    // guarded read sizes are not kept, so the walk expands every path until the step bound.
    const test::Doc doc =
        load(shared_subtrees(40, R"({"kind": "rect", "w": 1, "h": 1}, {"kind": "rect", "scale_x": ["auto_w", 0]})"),
             "[41]");
    EvalCtx ctx = doc.ctx(0, EvalLimits{.max_steps = 200'000});
    EXPECT_THAT(message(eval_node(doc.node(41), ctx)), StartsWith("evaluation too long: more than 200000 steps"));
    // Read outside any guarded evaluation the same size is computed once per node.
    EvalCtx fresh = doc.ctx(0, EvalLimits{.max_steps = 200'000});
    EXPECT_EQ(*layout::auto_width(doc.node(0), fresh), 1);
}

}  // namespace
}  // namespace engine::eval
