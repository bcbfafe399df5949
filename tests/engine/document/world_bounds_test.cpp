#include "engine/document/world_bounds.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/eval_support.h"

namespace engine::document {
namespace {

using renderer_core::transform::AffineTransform;

// The boxes of every node under the scene's roots at `frame` (frame_node_bounds), as
// "id: x y w h" (rounded to 1e-4).
std::string bounds(const test::Doc& doc, uint32_t frame = 0) {
    auto found = frame_node_bounds(*doc.anim, frame, std::nullopt);
    if (!found) return found.error().message;
    const NodeBoundsMap& out = *found;
    std::string s;
    for (uint32_t id = 0; id < doc.scene().nodes.size(); ++id) {
        auto it = out.find(id);
        if (it == out.end()) continue;
        auto r = [](float v) { return std::round(v * 1e4f) / 1e4f + 0.0f; };
        s += fmt::format("{}{}: {} {} {} {}", s.empty() ? "" : ", ", id, r(it->second.x), r(it->second.y),
                         r(it->second.width), r(it->second.height));
    }
    return s;
}

TEST(WorldBounds, RotatedGroupAndItsChildren) {
    const test::Doc doc = test::load(R"([
        {"kind": "group", "layout": ["center"], "x": 10, "y": 20, "w": 100, "h": 50, "rotation": 90, "children": [1]},
        {"kind": "rect", "x": 0, "y": 0, "w": 10, "h": 5}
    ])");
    // The group turns about its centre (60, 45): its box is 35, −5, 50 wide, 100 high, and the
    // rect (0, 0)–(10, 5) inside maps to (80, −5)–(85, 5).
    EXPECT_EQ(bounds(doc), "0: 35 -5 50 100, 1: 80 -5 5 10");
}

TEST(WorldBounds, NodesWithoutBoxTransformUseTheirParentSpace) {
    const test::Doc doc = test::load(R"([
        {"kind": "group", "layout": ["center"], "x": 100, "y": 50, "w": 10, "h": 10, "children": [1]},
        {"kind": "path", "children": [2, 3]},
        {"kind": "move", "x": 1, "y": 2},
        {"kind": "line", "x": 5, "y": 6, "start": 90},
        {"kind": "rect", "x": 4, "y": 4, "w": ["auto_w", 77], "h": 3}
    ])",
                                     "[0, 4]");
    // Path and commands sit in the group's space (a path at (0, 0)); the commands' size is 0.
    // Every node gets a box, visible or not. A failing width is 0, with no error.
    EXPECT_EQ(bounds(doc), "0: 100 50 10 10, 1: 100 50 0 0, 2: 101 52 0 0, 3: 105 56 0 0, 4: 4 4 0 3");
}

TEST(WorldBounds, UnknownIdsRecordNothing) {
    const test::Doc doc = test::load(R"([{"kind": "group", "layout": ["center"], "w": 2, "h": 2, "children": [9]}])");
    EXPECT_EQ(bounds(doc), "0: 959 539 2 2");
}

TEST(WorldBounds, DeepAndSharedTreesStayBounded) {
    // 10,000 nested groups: the walk does not recurse, and layout too deep for the bound
    // gives 0 sizes instead of failing.
    const test::Doc deep = test::load(test::nested_groups(10000));
    eval::EvalCtx ctx = deep.ctx();
    NodeBoundsMap out;
    test::run_with_stack(2 << 20, [&] {
        EXPECT_TRUE(collect_world_bounds(deep.scene().nodes, NodeId{0}, ctx, AffineTransform::identity(), out));
    });
    EXPECT_EQ(out.size(), 10001u);
    EXPECT_EQ(out.at(10000).width, 10);
    // A subtree shared along 2^30 paths passes the frame's node bound.
    std::string shared = "[";
    for (int i = 0; i < 30; ++i)
        shared += fmt::format(R"({{"kind": "group", "layout": ["center"], "w": 1, "h": 1, "children": [{0}, {0}]}},)", i + 1);
    shared += R"({"kind": "rect", "w": 1, "h": 1}])";
    const test::Doc dag = test::load(shared);
    EXPECT_THAT(bounds(dag), testing::StartsWith("frame too large: more than 1000000 nodes evaluated"));
}

}  // namespace
}  // namespace engine::document
