#pragma once
// Shared helpers of the text evaluation and text placement tests: the pinned test fonts, and
// measurements taken with the text layout itself, so that expectations follow the fonts instead
// of fixed pixel values.

#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eval/node_eval.h"
#include "engine/eval/text_eval.h"
#include "engine/eval_support.h"
#include "renderer_core/support/test_fonts.h"
#include "renderer_core/text_layout/text_layout.h"

namespace engine::test {

namespace scene = renderer_core::scene;

class TextTest : public testing::Test {
protected:
    static void SetUpTestSuite() { test_support::init_test_resources(); }
};

// The children `ids` made for layout at `frame` and measured (no maximum width unless given).
inline std::pair<float, float> measured(const Doc& doc, std::vector<uint32_t> ids, uint32_t frame = 0,
                                        std::optional<float> wrap = std::nullopt,
                                        scene::TextAlign align = scene::TextAlign::Left) {
    eval::EvalCtx ctx = doc.ctx(frame);
    std::vector<basictypes::NodeId> nodes;
    for (uint32_t id : ids) nodes.push_back(basictypes::NodeId{id});
    auto children = eval::eval_text_children(nodes, ctx, eval::TextChildMode::Layout);
    if (!children) throw std::runtime_error("children do not evaluate: " + children.error().message);
    return renderer_core::text_layout::measure_text(*children, wrap, align);
}

// The scene node of node `id` at `frame`; an evaluation error fails the test (as an exception).
inline scene::Node evaluated(const Doc& doc, uint32_t id, uint32_t frame = 0) {
    eval::EvalCtx ctx = doc.ctx(frame);
    auto n = eval::eval_node(doc.node(id), ctx);
    if (!n) throw std::runtime_error("node does not evaluate: " + n.error().message);
    return std::move(n).value();
}

}  // namespace engine::test
