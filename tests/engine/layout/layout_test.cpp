#include "engine/layout/layout.h"

#include <cmath>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/eval_support.h"

namespace engine::layout {
namespace {

using test::load;
using test::message;

const std::string kFixtures = VL_SOURCE_DIR "/tests/renderer_core/image_cache/fixtures/";

// (auto_x, auto_y) of node `id` at `frame`, or the error.
std::string placed(const test::Doc& doc, uint32_t id, uint32_t frame = 0) {
    EvalCtx ctx = doc.ctx(frame);
    auto x = auto_x(doc.node(id), ctx);
    auto y = auto_y(doc.node(id), ctx);
    if (!x) return x.error().message;
    if (!y) return y.error().message;
    return fmt::format("({}, {})", *x, *y);
}

std::string natural(const test::Doc& doc, uint32_t id, uint32_t frame = 0) {
    EvalCtx ctx = doc.ctx(frame);
    auto w = auto_width(doc.node(id), ctx);
    auto h = auto_height(doc.node(id), ctx);
    if (!w) return w.error().message;
    if (!h) return h.error().message;
    return fmt::format("{} x {}", *w, *h);
}

TEST(Layout, CenterGroupTakesTheLargestChildPlusPadding) {
    // Child 2 is invisible at frame 0 and still counts across.
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["center"], "children": [1, 2], "padding_left": 3, "padding_right": 4,
         "padding_top": 1, "padding_bottom": 2},
        {"kind": "rect", "w": 10, "h": 5},
        {"kind": "rect", "w": 30, "h": 2, "start": 50}
    ])");
    EXPECT_EQ(natural(doc, 0), "37 x 8");
    // Children centred in the content box: (37 − 3 − 4 − 10) × 0.5 + 3.
    EXPECT_EQ(placed(doc, 1), "(13, 1)");
    // A root of outer width 37 in a 1920 × 1080 scene.
    EXPECT_EQ(placed(doc, 0), "(941.5, 536)");
}

TEST(Layout, RowFlowOffsetsCountVisibleOrReservedChildren) {
    auto row = [](bool reserve) {
        return load(fmt::format(R"([
            {{"kind": "group", "layout": {{"kind": "row", "gap": 5, "align": 0, "reserve": {}}}, "children": [1, 2, 3]}},
            {{"kind": "rect", "w": 10, "h": 4}},
            {{"kind": "rect", "w": 20, "h": 9, "start": 50}},
            {{"kind": "rect", "w": 30, "h": 6}}
        ])",
                                reserve));
    };
    const test::Doc plain = row(false);
    EXPECT_EQ(natural(plain, 0), "45 x 9") << "the invisible child is still the tallest";
    EXPECT_EQ(placed(plain, 1), "(0, 0)");
    EXPECT_EQ(placed(plain, 2), "(15, 0)");
    EXPECT_EQ(placed(plain, 3), "(15, 0)");
    const test::Doc reserved = row(true);
    EXPECT_EQ(natural(reserved, 0), "70 x 9");
    EXPECT_EQ(placed(reserved, 1), "(0, 0)");
    EXPECT_EQ(placed(reserved, 2), "(15, 0)");
    EXPECT_EQ(placed(reserved, 3), "(40, 0)");
}

TEST(Layout, FlowWithoutCountedChildrenNeverReadsItsGap) {
    // The gap would fail if it were evaluated.
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["row", ["auto_w", 99], 0.5, false], "children": [1], "padding_left": 2},
        {"kind": "rect", "w": 10, "h": 4, "start": 50}
    ])");
    EXPECT_EQ(natural(doc, 0), "2 x 4");
}

TEST(Layout, ColumnAlignsAcrossAndFlowsDown) {
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["column", 2, 1, false], "w": 100, "children": [1, 2],
         "padding_left": 5, "padding_right": 15, "padding_top": 7},
        {"kind": "rect", "w": 10, "h": 4},
        {"kind": "rect", "w": 20, "h": 6, "rotation": 90}
    ])");
    // Plain sizes: the widest child plus left and right padding; along the flow 4 + 2 + 6
    // plus the top padding.
    EXPECT_EQ(natural(doc, 0), "40 x 19");
    // x = (100 − 5 − 15 − outer width) × 1 + 5 − box offset x; y = 7 + flow offset − box offset y.
    EXPECT_EQ(placed(doc, 1), "(75, 7)");
    // The rotated child: outer 6 × 20, box offset (7, −7) from its origin.
    auto at = placed(doc, 2);
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(at.c_str(), "(%lf, %lf)", &x, &y), 2) << at;
    EXPECT_NEAR(x, 100 - 5 - 15 - 6 + 5 - 7, 1e-9);
    EXPECT_NEAR(y, 7 + 4 + 2 + 7, 1e-9);
}

TEST(Layout, NodeListedTwiceIsPlacedAtItsFirstAppearance) {
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["row", 1, 0, false], "children": [1, 2, 1]},
        {"kind": "rect", "w": 10, "h": 4},
        {"kind": "rect", "w": 20, "h": 4}
    ])");
    EXPECT_EQ(placed(doc, 1), "(0, 0)");
    EXPECT_EQ(placed(doc, 2), "(11, 0)");
}

TEST(Layout, GridSizes) {
    auto grid = [](uint32_t cols) {
        return load(fmt::format(R"([
            {{"kind": "group", "layout": ["grid", {}, 4, 4, false], "children": [1, 2, 3]}},
            {{"kind": "rect", "w": 10, "h": 5}},
            {{"kind": "rect", "w": 20, "h": 7}},
            {{"kind": "rect", "w": 99, "h": 99, "start": 50}}
        ])",
                                cols));
    };
    // Two visible children in three columns: the third column counts with width 0.
    EXPECT_EQ(natural(grid(3), 0), "38 x 7");
    // cols 0 is one column: two rows and one gap.
    EXPECT_EQ(natural(grid(0), 0), "20 x 16");
    // Any 32-bit column count is fine; the columns no child reaches add only their gaps.
    EXPECT_EQ(natural(grid(4294967295), 0), fmt::format("{} x 7", 30 + 4294967294.0 * 4));
    EXPECT_EQ(placed(grid(4294967295), 2), "(14, 0)");
}

TEST(Layout, GridDimensionsAndIndices) {
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["grid", 2, 0, 0, false], "children": [1, 2, 3, 4]},
        {"kind": "rect", "w": 10, "h": 5},
        {"kind": "rect", "w": 30, "h": 5},
        {"kind": "rect", "w": 7, "h": 7, "start": 50},
        {"kind": "rect", "w": 20, "h": 8}
    ])");
    EvalCtx ctx = doc.ctx();
    const auto& children = std::get<nodes::Group>(doc.node(0).kind).children;
    auto r = grid_dims(ctx, NodeId{0}, children, 2, false, NodeId{4}, true);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->dims->col_widths, (std::vector<double>{20, 30}));
    EXPECT_EQ(r->dims->row_heights, (std::vector<double>{5, 8}));
    EXPECT_EQ(r->index, 2u) << "the invisible child takes no cell";
    auto hidden = grid_dims(ctx, NodeId{0}, children, 2, false, NodeId{3}, true);
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->index);
    EXPECT_EQ(hidden->dims, r->dims) << "one computation per group and flag";
    // With reserve the invisible child keeps its cell and its size counts.
    auto reserved = grid_dims(ctx, NodeId{0}, children, 2, true, NodeId{4}, false);
    ASSERT_TRUE(reserved);
    EXPECT_EQ(reserved->dims->col_widths, (std::vector<double>{10, 30})) << "a separate entry for plain sizes";
}

TEST(Layout, GridPlacement) {
    // Child ids 1–6; child 3 is invisible. Index 4 (node 6) sits in column 1, row 1.
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["grid", 3, 2, 3, false], "children": [1, 2, 3, 4, 5, 6], "padding_left": 1},
        {"kind": "rect", "w": 10, "h": 5},
        {"kind": "rect", "w": 20, "h": 5},
        {"kind": "rect", "w": 20, "h": 5, "start": 50},
        {"kind": "rect", "w": 30, "h": 6},
        {"kind": "rect", "w": 5, "h": 4},
        {"kind": "rect", "w": 5, "h": 4}
    ])");
    EXPECT_EQ(placed(doc, 1), "(1, 0)");
    EXPECT_EQ(placed(doc, 2), "(13, 0)");
    EXPECT_EQ(placed(doc, 3), "(0, 0)") << "not counted: no cell, and no shift of the others";
    EXPECT_EQ(placed(doc, 4), "(35, 0)");
    EXPECT_EQ(placed(doc, 5), "(1, 9)");
    EXPECT_EQ(placed(doc, 6), "(13, 9)");
}

TEST(Layout, LongChildListsUseTheSameIndices) {
    // Past the length at which children lists are indexed, placements stay those of the walk.
    // Group 0 is a row of nodes 2…101, group 1 a grid of nodes 102…201; every third node is
    // invisible.
    const int n = 100;
    std::string row = R"({"kind": "group", "layout": ["row", 1, 0, false], "children": [)";
    std::string grid = R"({"kind": "group", "layout": ["grid", 7, 1, 1, false], "children": [)";
    std::string rects;
    for (int i = 0; i < n; ++i) {
        row += fmt::format("{}{}", i ? ", " : "", i + 2);
        grid += fmt::format("{}{}", i ? ", " : "", i + 2 + n);
    }
    for (int i = 0; i < 2 * n; ++i)
        rects += fmt::format(R"(, {{"kind": "rect", "w": 2, "h": 3, "start": {}}})", i % 3 ? 0 : 50);
    const test::Doc doc = load("[" + row + "]}, " + grid + "]}" + rects + "]", "[0, 1]");
    EvalCtx ctx = doc.ctx();
    int row_counted = 0, grid_counted = 0;
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        // Row: 3 per counted child before it (width 2 + gap 1).
        EXPECT_EQ(*auto_x(doc.node(i + 2), ctx), 3.0 * row_counted);
        if (i % 3) ++row_counted;
        // Grid: column j and row k of the counted index; invisible nodes have no cell.
        const nodes::Node& cell = doc.node(i + 2 + n);
        const double x = *auto_x(cell, ctx), y = *auto_y(cell, ctx);
        if ((i + n) % 3 == 0) {
            EXPECT_EQ(std::pair(x, y), std::pair(0.0, 0.0));
            continue;
        }
        EXPECT_EQ(std::pair(x, y), std::pair(3.0 * (grid_counted % 7), 4.0 * (grid_counted / 7)));
        ++grid_counted;
    }
}

TEST(Layout, OuterSizeAndBoundingBoxOfARotatedBox) {
    const test::Doc doc = load(R"([
        {"kind": "rect", "w": 100, "h": 20, "rotation": 90},
        {"kind": "rect", "w": 100, "h": 20, "pivot_x": 3, "pivot_y": 80},
        {"kind": "rect", "w": 100, "h": 20, "scale_x": -1}
    ])",
                               "[0, 1, 2]");
    EvalCtx ctx = doc.ctx();
    EXPECT_NEAR(*get_outer_width(doc.node(0), ctx), 20, 1e-9);
    EXPECT_NEAR(*get_outer_height(doc.node(0), ctx), 100, 1e-9);
    auto off = aabb_offset(doc.node(0), ctx);
    EXPECT_NEAR(off->first, 40, 1e-9);
    EXPECT_NEAR(off->second, -40, 1e-9);
    EXPECT_EQ(*aabb_offset(doc.node(1), ctx), (std::pair{0.0, 0.0})) << "unrotated, unscaled: whatever the pivot";
    EXPECT_EQ(*get_outer_width(doc.node(2), ctx), -100) << "a negative scale counts negatively";
    // A root of outer width 100 in a 1920 wide scene, unrotated.
    EXPECT_EQ(*auto_x(doc.node(1), ctx), 910);
}

TEST(Layout, ImageSizeKeepsItsAspectForAGivenSide) {
    const std::string png = kFixtures + "picture.PNG";  // 3 × 1
    const test::Doc doc = load(fmt::format(R"([
        {{"kind": "image", "file": "{0}", "h": 50}},
        {{"kind": "image", "file": "{0}", "h": ["auto_h", 1]}},
        {{"kind": "image", "file": "{0}"}},
        {{"kind": "image", "file": "{0}missing"}},
        {{"kind": "image", "file": "{0}", "children": [5]}},
        {{"kind": "layer", "layer_name": "a"}},
        {{"kind": "group", "layout": ["center"], "children": [7]}},
        {{"kind": "layer", "layer_name": "b"}}
    ])",
                                           png),
                               "[0, 1, 2, 3, 4, 6]");
    EvalCtx ctx = doc.ctx();
    EXPECT_EQ(*auto_width(doc.node(0), ctx), 150);
    EXPECT_EQ(*auto_width(doc.node(1), ctx), 3) << "h is its own auto_h: the natural width";
    EXPECT_EQ(natural(doc, 2), "3 x 1");
    EXPECT_EQ(natural(doc, 3), "0 x 0");
    EXPECT_EQ(natural(doc, 5), "3 x 1") << "a layer measures its image";
    EXPECT_EQ(natural(doc, 7), "0 x 0") << "a layer under a group";
}

TEST(Layout, TextAncestor) {
    const test::Doc doc = load(R"([
        {"kind": "text", "children": [1]},
        {"kind": "tspan", "text": "hi"},
        {"kind": "group", "layout": ["center"], "children": [3]},
        {"kind": "tline"}
    ])",
                               "[0, 2]");
    EvalCtx ctx = doc.ctx();
    EXPECT_EQ(*text_ancestor(doc.node(1), ctx), &doc.node(0));
    EXPECT_EQ(message(text_ancestor(doc.node(3), ctx)), "node NodeId(3) has no Text ancestor");
}

TEST(Layout, PaddingReadsAreGuardedAgainstTheirOwnGroup) {
    // The left padding is the group's own automatic width: inside its evaluation that padding
    // reads as 0, so it equals the width computed with no left padding.
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["center"], "children": [1], "padding_left": ["auto_w", 0], "padding_right": 5},
        {"kind": "rect", "w": 10, "h": 4}
    ])");
    EXPECT_EQ(natural(doc, 0), "30 x 4");
    EvalCtx ctx = doc.ctx();
    EXPECT_EQ(parent_padding(NodeId{0}, ctx)->left, 15);
}

TEST(Layout, BoxUnderANonGroupIsCentredInItsParentWithoutPadding) {
    // A rect listed among a path's commands: the path has size 0.
    const test::Doc doc = load(R"([
        {"kind": "path", "children": [1]},
        {"kind": "rect", "w": 10, "h": 4}
    ])");
    EXPECT_EQ(placed(doc, 1), "(-5, -2)");
}

TEST(Layout, MissingNodesAndLoopingParentsFail) {
    // Nodes 1 and 2 list each other and no root reaches them: their parent links loop.
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["center"], "children": [5]},
        {"kind": "group", "layout": ["center"], "children": [2]},
        {"kind": "group", "layout": ["center"], "children": [1]},
        {"kind": "tline"}
    ])");
    EvalCtx ctx = doc.ctx();
    EXPECT_EQ(message(auto_width(doc.node(0), ctx)), "node NodeId(5) not found");
    EXPECT_EQ(message(text_ancestor(doc.node(1), ctx)), "parent links of node NodeId(1) form a loop");
    EXPECT_THAT(message(auto_x(doc.node(1), ctx)), testing::StartsWith("evaluation too deep at node NodeId("));
}

}  // namespace
}  // namespace engine::layout
