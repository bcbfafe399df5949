#pragma once
// What automatic layout needs of text: the natural size of a text node's laid-out content, and
// the default position of a tline or tspan inside its text node.

#include <utility>

#include "base/result.h"
#include "engine/eval/eval_ctx.h"
#include "engine/nodes/node.h"

namespace engine::layout {

// The natural width and height of a text-kind node's content, as the text layout measures it:
//   text          its children laid out with its `wrap` (read directly; absent: no maximum)
//                 and `text_align` (absent: left)
//   tline, tspan  the node alone as one text child, no maximum width, left aligned
// Not built yet: fails with "text nodes are not supported yet".
base::Result<std::pair<float, float>> measure_text_node(const nodes::Node& node, eval::EvalCtx& ctx);

// The default position of a tline or tspan in its text ancestor's box (the first glyph of its
// first span, scaled as the text scales its content into its box). Not built yet: fails with
// "text nodes are not supported yet".
base::Result<std::pair<float, float>> text_default_pos(const nodes::Node& node, eval::EvalCtx& ctx);

}  // namespace engine::layout
