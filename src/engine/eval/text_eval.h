#pragma once
// Text nodes in the scene tree: the text node's own attributes, its inherited text style and its
// tline and tspan children laid out into scene text children.

#include "base/result.h"
#include "engine/eval/eval_ctx.h"
#include "engine/nodes/node.h"
#include "renderer_core/scene/scene.h"

namespace engine::eval {

// The text node `node` (whose kind is `text`) as a scene node. Not built yet: fails with "text
// nodes are not supported yet".
base::Result<renderer_core::scene::Node> eval_text_node(const nodes::Node& node, const nodes::Text& text,
                                                        EvalCtx& ctx);

}  // namespace engine::eval
