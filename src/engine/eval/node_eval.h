#pragma once
// Node evaluation: one node of the document model at the context's frame into one scene node,
// every attribute with its default, children recursively. Groups, rectangles, ellipses, paths
// (with their commands) and images (with their layers); text nodes go to eval_text_node.

#include <utility>

#include "base/result.h"
#include "engine/eval/eval_ctx.h"
#include "engine/nodes/node.h"
#include "renderer_core/scene/scene.h"

namespace engine::eval {

namespace scene = renderer_core::scene;

// The node as a scene node whose id is the node's id. Opens the TRACE span "node.eval" (target
// `engine::eval`, field node_id) around the whole evaluation, children included. Visible
// children are evaluated in document order. Fails with the first error of any attribute, child,
// command or layer; kinds that only live inside paths, texts and images fail with "path command
// / text-internal nodes cannot appear as scene tree nodes".
base::Result<scene::Node> eval_node(const nodes::Node& node, EvalCtx& ctx);

// x, y, width, height (absent: automatic layout), z level (own or inherited), scale (1),
// rotation (0), pivot (absent: the centre of the size just evaluated); guarded reads.
base::Result<scene::NodeBox> eval_node_box(const nodes::Node& node, const nodes::NodeBox& box, EvalCtx& ctx);
// The dash (only when both dash_on and dash_off are given), fill (transparent), stroke
// (transparent), stroke width (1), alpha (1), dash offset (0).
base::Result<scene::Style> eval_style(const nodes::Style& style, EvalCtx& ctx);
// Zoom (1), x (width × 0.5), y (height × 0.5).
base::Result<scene::Camera> eval_camera(const nodes::Camera& camera, EvalCtx& ctx, double width, double height);
// x, then y, each read directly, absent: the node's automatic position (0 for path commands).
base::Result<std::pair<double, double>> eval_position(const nodes::Position& position, const nodes::Node& node,
                                                      EvalCtx& ctx);

}  // namespace engine::eval
