/*
 * Evaluates single document nodes into scene nodes and checks what the result holds: defaults for
 * absent attributes, which children are visible at a frame, which child kinds a parent accepts,
 * and how z is inherited. Most tests load a small JSON document and call eval_at, which picks a
 * node by its index in that list; the stacking tests call eval_z with a context of their own.
 * Failures are compared by their exact message. The image tests read fixture files from the source
 * tree, with a font database source set beforehand.
 */
#include "engine/eval/node_eval.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eval/z_level.h"
#include "engine/eval_support.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/resources/font_db.h"

namespace engine::eval {
namespace {

using test::load;
using test::message;

const std::string kFixtures = VL_SOURCE_DIR "/tests/renderer_core/image_cache/fixtures/";

// Node ids are positions in the loaded list, so a node can be evaluated whether or not it is a
// root. Each call builds a new context, so a test that runs one document at many frames shares no
// context between them.
base::Result<scene::Node> eval_at(const test::Doc& doc, uint32_t id, uint32_t frame = 0) {
    EvalCtx ctx = doc.ctx(frame);
    return eval_node(doc.node(id), ctx);
}

// Only for a group: std::get throws on another kind of node. The ids keep the order of the
// children, so comparisons check order too.
std::vector<uint64_t> child_ids(const scene::Node& n) {
    std::vector<uint64_t> ids;
    for (const scene::Node& c : std::get<scene::Group>(n.content).children) ids.push_back(c.id);
    return ids;
}

TEST(NodeEval, GroupChildrenFollowVisibility) {
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["center"], "children": [1, 2, 3]},
        {"kind": "rect", "start": 5, "end": 10},
        {"kind": "rect", "start": 3},
        {"kind": "ellipse", "start": 7}
    ])");
    // The range is half open: node 1 is in at its start 5, still in at 9 and out at its end 10.
    // Nodes without an end stay, as frame 500 shows, and a group with no visible child is still a
    // valid result at frame 0.
    const std::pair<uint32_t, std::vector<uint64_t>> cases[] = {
        {0, {}}, {3, {2}}, {5, {1, 2}}, {7, {1, 2, 3}}, {9, {1, 2, 3}}, {10, {2, 3}}, {500, {2, 3}}};
    for (const auto& [frame, ids] : cases) {
        auto n = eval_at(doc, 0, frame);
        ASSERT_TRUE(n) << n.error().message;
        EXPECT_EQ(child_ids(*n), ids) << "frame " << frame;
    }
}

TEST(NodeEval, DefaultsOfAnEmptyRect) {
    const test::Doc doc = load(R"([{"kind": "rect", "w": 80, "h": 30}])");
    auto n = eval_at(doc, 0);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(n->id, 0u);
    const auto& r = std::get<scene::Rect>(n->content);
    EXPECT_EQ(r.style.fill_color, scene::Paint{Color{}});
    EXPECT_EQ(r.style.stroke_color, Color{});
    EXPECT_EQ(r.style.stroke_width, 1);
    EXPECT_EQ(r.style.alpha, 1);
    EXPECT_FALSE(r.style.dash);
    EXPECT_EQ(r.style.dash_offset, 0);
    EXPECT_EQ(r.radius, 0);
    const scene::NodeBox& b = r.node_box;
    // With no pivot, x or y given, the pivot is half the size, 80 / 2 = 40 and 30 / 2 = 15, and
    // the position is the scene centre less the pivot: 1920 / 2 − 40 = 920 and 1080 / 2 − 15 =
    // 525.
    EXPECT_EQ(b.pivot_x, 40) << "the pivot follows the evaluated size";
    EXPECT_EQ(b.pivot_y, 15);
    EXPECT_EQ(b.scale_x, 1);
    EXPECT_EQ(b.scale_y, 1);
    EXPECT_EQ(b.rotation, 0);
    EXPECT_EQ(b.x, 920);  // centred in the 1920 × 1080 scene
    EXPECT_EQ(b.y, 525);
    EXPECT_FALSE(b.z_level.is_own());
    EXPECT_EQ(b.z_level.value, 0);
}

TEST(NodeEval, DashNeedsBothLengths) {
    const std::pair<const char*, std::optional<std::pair<double, double>>> cases[] = {
        {R"({"kind": "rect", "dash_on": 4})", std::nullopt},
        {R"({"kind": "rect", "dash_off": 4})", std::nullopt},
        {R"({"kind": "rect", "dash_on": 4, "dash_off": 2})", std::pair{4.0, 2.0}},
    };
    for (const auto& [record, dash] : cases) {
        SCOPED_TRACE(record);
        const test::Doc doc = load(fmt::format("[{}]", record));
        auto n = eval_at(doc, 0);
        ASSERT_TRUE(n);
        EXPECT_EQ(std::get<scene::Rect>(n->content).style.dash, dash);
        EXPECT_EQ(std::get<scene::Rect>(n->content).style.dash_offset, 0);
    }
}

TEST(NodeEval, ClipIsEnabledByAnyClipAttribute) {
    // Presence decides, not value: clip_x 0 equals the default and still turns clipping on.
    const std::pair<const char*, bool> cases[] = {
        {"", false}, {R"(, "clip_w": 1)", true}, {R"(, "clip_x": 0)", true}, {R"(, "clip_h": 0.5)", true}};
    for (const auto& [extra, enabled] : cases) {
        SCOPED_TRACE(extra);
        const test::Doc doc = load(fmt::format(R"([{{"kind": "group", "layout": ["center"]{}}}])", extra));
        auto n = eval_at(doc, 0);
        ASSERT_TRUE(n);
        const auto& g = std::get<scene::Group>(n->content);
        EXPECT_EQ(g.clip_enabled, enabled);
        if (!enabled) {
            EXPECT_EQ(std::tuple(g.clip_x, g.clip_y, g.clip_w, g.clip_h), std::tuple(0, 0, 1, 1));
        }
    }
}

TEST(NodeEval, GroupCameraCentresOnItsOwnBox) {
    const test::Doc doc = load(R"([{"kind": "group", "layout": ["center"], "w": 300, "h": 100, "camera_zoom": 2}])");
    auto n = eval_at(doc, 0);
    ASSERT_TRUE(n);
    const scene::Camera& c = std::get<scene::Group>(n->content).camera;
    // Without camera_x and camera_y the camera aims at the middle of the group, (300 / 2, 100 /
    // 2), not of the 1920 × 1080 scene.
    EXPECT_EQ(std::tuple(c.camera_zoom, c.camera_x, c.camera_y), std::tuple(2, 150, 50));
}

TEST(NodeEval, PathCommands) {
    const test::Doc doc = load(R"([
        {"kind": "path", "children": [1, 2, 3, 4], "crop_end": 0.5, "z": 4},
        {"kind": "move", "y": 3, "start": 50},
        {"kind": "line", "x": 1, "y": 2, "end": 0},
        {"kind": "cubic", "x": 5, "y": 6, "c2_y": 7},
        {"kind": "close"}
    ])");
    // At frame 10 the move (start 50) and the line (end 0) are both out of range, so a visibility
    // filter like the one for group children would leave only two commands.
    auto n = eval_at(doc, 0, 10);
    ASSERT_TRUE(n) << n.error().message;
    const auto& p = std::get<scene::Path>(n->content);
    EXPECT_EQ(p.crop_start, 0);
    EXPECT_EQ(p.crop_end, 0.5);
    EXPECT_TRUE(p.z_level.is_own());
    EXPECT_EQ(p.z_level.value, 4);
    ASSERT_EQ(p.children.size(), 4u) << "commands ignore their start and end";
    const auto& m = std::get<scene::PathMove>(p.children[0]);
    EXPECT_EQ(std::tuple(m.id, m.x, m.y), std::tuple(1u, 0.0, 3.0)) << "an absent x is 0";
    const auto& l = std::get<scene::PathLine>(p.children[1]);
    EXPECT_EQ(std::tuple(l.id, l.x, l.y), std::tuple(2u, 1.0, 2.0));
    const auto& c = std::get<scene::PathCubic>(p.children[2]);
    EXPECT_EQ(std::tuple(c.id, c.x, c.y, c.c1_x, c.c1_y, c.c2_x, c.c2_y), std::tuple(3u, 5.0, 6.0, 0.0, 0.0, 0.0, 7.0));
    EXPECT_EQ(std::get<scene::PathClose>(p.children[3]).id, 4u);
}

TEST(NodeEval, MisplacedKindsFail) {
    // The first three pairs put a layer, a tline and a path command directly in a group, and they
    // share one message. A path holding a rect fails with a message of its own, which names the
    // child's id.
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["center"], "children": [1]},
        {"kind": "layer", "layer_name": "x"},
        {"kind": "group", "layout": ["center"], "children": [3], "w": 1, "h": 1},
        {"kind": "tline"},
        {"kind": "group", "layout": ["center"], "children": [5]},
        {"kind": "close"},
        {"kind": "path", "children": [7]},
        {"kind": "rect"},
        {"kind": "text"}
    ])",
                               "[0, 2, 4, 6, 8]");
    const std::string internal = "path command / text-internal nodes cannot appear as scene tree nodes";
    EXPECT_EQ(message(eval_at(doc, 0)), internal);
    EXPECT_EQ(message(eval_at(doc, 2)), internal);
    EXPECT_EQ(message(eval_at(doc, 4)), internal);
    EXPECT_EQ(message(eval_at(doc, 6)), "expected path command node, got NodeId(7)");
}

class NodeEvalImage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // SVG loads take the system font database for SVG text.
        renderer_core::image_cache::set_font_db_source(
            [] { return renderer_core::resources::FontDbState::build({}); });
    }
};

TEST_F(NodeEvalImage, LayersHiddenLayersAndLabels) {
    // At frame 0 only the layer "top" is visible. "bottom" starts at 5 and so goes into
    // hidden_layers, while the rect, also not yet visible, is skipped without an error.
    const test::Doc doc = load(fmt::format(R"([
        {{"kind": "image", "file": "{0}stack.ora", "children": [1, 2, 3], "z": 6, "w": 64, "h": 48}},
        {{"kind": "layer", "layer_name": "top", "alpha": 0.5}},
        {{"kind": "layer", "layer_name": "bottom", "start": 5}},
        {{"kind": "rect", "start": 5}}
    ])",
                                           kFixtures));
    auto n = eval_at(doc, 0);
    ASSERT_TRUE(n) << n.error().message;
    const auto& img = std::get<scene::Image>(n->content);
    EXPECT_EQ(*img.path, kFixtures + "stack.ora");
    EXPECT_TRUE(img.keep_aspect);
    EXPECT_EQ(img.alpha, 1);
    ASSERT_EQ(img.layers.size(), 1u);
    EXPECT_EQ(img.layers[0].id, 1u);
    EXPECT_EQ(*img.layers[0].layer_name, "top");
    EXPECT_EQ(img.layers[0].alpha, 0.5);
    EXPECT_FALSE(img.layers[0].z_level.is_own());
    EXPECT_EQ(img.layers[0].z_level.value, 6) << "inherited from the image";
    EXPECT_EQ(img.layers[0].node_box.z_level.value, 6);
    ASSERT_EQ(img.hidden_layers.size(), 1u);
    EXPECT_EQ(*img.hidden_layers[0], "bottom");
    // Labels come from the file itself, so "middle" is listed although no layer node names it.
    std::vector<std::string> labels;
    for (const auto& l : *img.all_svg_layers) labels.push_back(*l);
    EXPECT_EQ(labels, (std::vector<std::string>{"bottom", "middle", "top"}));
    // The rect becomes visible at frame 5: a visible child that is not a layer.
    EXPECT_EQ(message(eval_at(doc, 0, 5)), "expected layer node, got NodeId(3)");
}

TEST_F(NodeEvalImage, LayerLabelsByImageKind) {
    // A missing file is not an error at this stage: it gives an empty label list, as the PNG does.
    // The pointer to the list is non-null in all three cases.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"layers.svg", {"A", "B", "C"}},
        {"picture.PNG", {}},
        {"missing.png", {}},
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        const test::Doc doc = load(fmt::format(R"([{{"kind": "image", "file": "{}{}", "w": 1, "h": 1}}])", kFixtures, file));
        auto n = eval_at(doc, 0);
        ASSERT_TRUE(n) << n.error().message;
        const auto& img = std::get<scene::Image>(n->content);
        ASSERT_NE(img.all_svg_layers, nullptr);
        std::vector<std::string> labels;
        for (const auto& l : *img.all_svg_layers) labels.push_back(*l);
        EXPECT_EQ(labels, expected);
    }
}

TEST(NodeEval, StackingValues) {
    const test::Doc doc = load(R"([
        {"kind": "group", "layout": ["center"], "z": 3, "children": [1, 2, 3]},
        {"kind": "rect"},
        {"kind": "rect", "z": 2},
        {"kind": "text", "children": [4]},
        {"kind": "tspan", "z": 9},
        {"kind": "group", "layout": ["center"], "children": [6]},
        {"kind": "path", "z": ["+", 1, 1]}
    ])",
                               "[0, 5]");
    // The walk goes up from a node to the nearest z, so rect 1 takes 3 from group 0. The tspan
    // passes over its own 9 and its text, which sets none, and also ends at 3. Group 5 reads 0, as
    // nothing above it sets z and its child's z does not count. Node 6 evaluates 1 + 1 = 2.
    EvalCtx ctx = doc.ctx();
    auto z = [&](uint32_t id) {
        auto r = eval_z(ctx, doc.node(id));
        return r ? fmt::format("{} {}", r->is_own() ? "own" : "inherited", r->value) : r.error().message;
    };
    EXPECT_EQ(z(0), "own 3");
    EXPECT_EQ(z(1), "inherited 3");
    EXPECT_EQ(z(2), "own 2");
    EXPECT_EQ(z(4), "inherited 3") << "a tspan starts at its parent, its own z ignored";
    EXPECT_EQ(z(5), "inherited 0");
    EXPECT_EQ(z(6), "own 2");
}

TEST(NodeEval, StackingWalkOverLoopingParentsFails) {
    // Nodes 1 and 2 list each other and no root reaches them; neither sets z.
    const test::Doc doc = load(R"([
        {"kind": "rect"},
        {"kind": "group", "layout": ["center"], "children": [2]},
        {"kind": "group", "layout": ["center"], "children": [1]}
    ])");
    // Going up from node 1 leads to 2 and back to 1 without meeting a z or a parentless node, so
    // the walk has to notice the loop to end at all.
    EvalCtx ctx = doc.ctx();
    EXPECT_EQ(message(eval_z(ctx, doc.node(1))), "parent links of node NodeId(1) form a loop");
}

}  // namespace
}  // namespace engine::eval
