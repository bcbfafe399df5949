/*
 * Builds scene trees from small JSON documents with build_scene and checks the result at chosen
 * frames. Each test loads a document through the test helpers, asks for a frame with or without a
 * scene index, and reads either the scene or the error message from the returned result. The cases
 * cover defaults, expression-valued scene attributes, errors, frame-to-scene mapping, concurrent
 * builds and very deep trees. The last two also pass the scene through to_json, once to compare
 * whole trees as text and once to exercise the writer on a small stack.
 */
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/document/animation_def.h"
#include "engine/eval_support.h"
#include "renderer_core/scene/scene_json.h"

namespace engine::document {
namespace {

using test::message;

TEST(BuildScene, SceneDefaultsAndRoots) {
    const test::Doc doc = test::load(R"([
        {"kind": "rect", "w": 10, "h": 10, "start": 2, "end": 4},
        {"kind": "rect", "w": 10, "h": 10, "start": 3, "end": 3},
        {"kind": "ellipse", "w": 10, "h": 10}
    ])",
                                     "[0, 1, 2]");
    auto s = doc.anim->build_scene(3, std::nullopt);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->width, 1920);
    EXPECT_EQ(s->height, 1080);
    EXPECT_EQ(s->fill_color, (values::Color{0, 0, 0, 1}));
    // With no camera given, it sits at the scene's centre: 1920 / 2 = 960 and 1080 / 2 = 540.
    EXPECT_EQ(std::tuple(s->camera.camera_zoom, s->camera.camera_x, s->camera.camera_y), std::tuple(1, 960, 540));
    ASSERT_EQ(s->children.size(), 2u) << "a root whose start equals its end never shows";
    EXPECT_EQ(s->children[0].id, 0u);
    EXPECT_EQ(s->children[1].id, 2u);
    // The end frame is exclusive: root 0 spans 2 to 4, so it shows at frame 3 but is gone at 4,
    // leaving just the ellipse.
    auto later = doc.anim->build_scene(4, std::nullopt);
    ASSERT_TRUE(later);
    ASSERT_EQ(later->children.size(), 1u);
}

TEST(BuildScene, SceneAttributesAreExpressions) {
    const test::Doc doc = test::load_doc(R"({"scenes": [{"name": "s", "width": {"k": [[0, 100], [10, 200, "linear"]]},
        "height": ["auto_w", -1], "background": {"k": [[0, "#000000"], [10, "#ffffff", "linear"]]}, "frames": 20,
        "camera_x": ["auto_h", -1], "children": [], "nodes": []}]})");
    auto s = doc.anim->build_scene(5, std::nullopt);
    ASSERT_TRUE(s) << s.error().message;
    // Frame 5 is halfway between the keys, so the width is 150. Height reads that width through id
    // -1, which here refers to the scene itself, and camera_x reads the height in turn. The unset
    // camera_y falls back to half the height, 75.
    EXPECT_EQ(s->width, 150);
    EXPECT_EQ(s->height, 150);
    EXPECT_EQ(s->camera.camera_x, 150);
    EXPECT_EQ(s->camera.camera_y, 75);
    EXPECT_FLOAT_EQ(s->fill_color.r, 0.5f);
    EXPECT_EQ(s->fill_color.a, 1);
}

TEST(BuildScene, ErrorsEndTheFrame) {
    const test::Doc missing = test::load(R"([{"kind": "rect"}])", "[0, 7]");
    EXPECT_EQ(message(missing.anim->build_scene(0, std::nullopt)), "node NodeId(7) not found");
    const test::Doc bad = test::load(R"([{"kind": "rect", "w": ["auto_w", 9], "start": 5}])", "[0]");
    EXPECT_TRUE(bad.anim->build_scene(4, std::nullopt)) << "an invisible root is not evaluated";
    // Frame 5 is the root's first visible frame, so its width is now evaluated and the reference
    // to node 9 fails the whole build.
    EXPECT_EQ(message(bad.anim->build_scene(5, std::nullopt)), "node NodeId(9) not found");
}

TEST(BuildScene, ResolvesSceneAndLocalFrame) {
    const test::Doc doc = test::load_doc(R"({"scenes": [
        {"name": "a", "width": 1, "height": 1, "background": "#000", "frames": 10, "children": [0],
         "nodes": [{"kind": "rect", "x": {"k": [[0, 0], [10, 10, "linear"]]}}]},
        {"name": "b", "width": 2, "height": 2, "background": "#000", "frames": 10, "children": [0],
         "nodes": [{"kind": "rect", "x": {"k": [[0, 0], [10, 100, "linear"]]}}]}]})");
    auto x = [&](uint32_t frame, SceneIndex scene) {
        auto s = doc.anim->build_scene(frame, scene);
        return std::pair(s->width, std::get<renderer_core::scene::Rect>(s->children.at(0).content).node_box.x);
    };
    EXPECT_EQ(x(3, std::nullopt), std::pair(1.0, 3.0));
    // Without an index the frame counts across scenes: 13 is past the 10 frames of the first, so
    // it becomes local frame 3 of the second, where x is 30. With an index, as below, the frame is
    // already local.
    EXPECT_EQ(x(13, std::nullopt), std::pair(2.0, 30.0));
    EXPECT_EQ(x(3, 1), std::pair(2.0, 30.0));
    EXPECT_EQ(x(3, 9), std::pair(2.0, 30.0)) << "an index past the last scene selects the last";
}

TEST(BuildScene, ManyThreadsShareOneDocument) {
    std::string nodes = R"([{"kind": "group", "layout": ["grid", 5, 2, 2, false], "children": [)";
    // The group is node 0, so its children take ids 1 to 50, matching the order in which the rects
    // are appended below.
    for (int i = 1; i <= 50; ++i) nodes += fmt::format("{}{}", i > 1 ? ", " : "", i);
    nodes += "]}";
    for (int i = 1; i <= 50; ++i)
        nodes += fmt::format(R"(, {{"kind": "rect", "w": {{"k": [[0, 1], [40, {}, "in_out"]]}}, "h": 5, "rotation": ["*", 3, {}]}})",
                             i, i);
    nodes += "]";
    const test::Doc doc = test::load(nodes);
    std::vector<std::string> expected;
    // The reference output is built on one thread before any worker starts; afterwards the workers
    // only read it.
    for (uint32_t f = 0; f < 40; ++f) expected.push_back(renderer_core::scene::to_json(*doc.anim->build_scene(f, std::nullopt)));
    std::vector<std::thread> threads;
    // Each thread writes just its own slot, so the counters need no lock, and they are read only
    // after the joins.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (uint32_t f = 0; f < 40; ++f) {
                    auto s = doc.anim->build_scene(f, std::nullopt);
                    if (!s || renderer_core::scene::to_json(*s) != expected[f]) ++mismatches[t];
                }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(BuildScene, DeepestSceneTreesAreWrittenAndDroppedOnASmallStack) {
    // Nearly as deep as the evaluation bound lets a tree through: the scene-tree writer and the
    // tree's own destruction run on a quarter of a pool worker's stack.
    const test::Doc doc = test::load(test::nested_groups(900));
    // The result lives on the heap so that the reset inside the lambda destroys the tree on the
    // small stack, while building it happens on the caller's.
    auto scene = std::make_unique<base::Result<renderer_core::scene::Scene>>(doc.anim->build_scene(0, std::nullopt));
    ASSERT_TRUE(*scene) << (*scene).error().message;
    std::size_t length = 0;
    test::run_with_stack(1 << 20, [&] {
        length = renderer_core::scene::to_json(**scene).size();
        scene.reset();
    });
    // Requires over 100 characters for each of the 900 levels, which shows the writer went all the
    // way down.
    EXPECT_GT(length, 900u * 100);
}

}  // namespace
}  // namespace engine::document
