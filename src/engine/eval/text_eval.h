#pragma once
// Text nodes in the scene tree: the text node's own attributes, its inherited text style and its
// tline and tspan children made into scene text children.
//
// Text style inheritance: a style field that a tline or tspan leaves unset takes the value of the
// nearest enclosing tline or text node that sets it; a text node's unset field takes the fixed
// default. Every field carries its value and whether it was set on the element itself, so that
// layout and the renderers read final values while the scene-tree JSON writes only own ones.

#include <span>
#include <vector>

#include "base/result.h"
#include "engine/eval/eval_ctx.h"
#include "engine/nodes/node.h"
#include "renderer_core/scene/scene.h"

namespace engine::eval {

// How text children are made:
//   Scene    with their position overrides (offsets from their laid-out place, transforms),
//            as the scene tree holds them
//   Layout   without overrides, for measuring and laying out text: positions are derived from
//            the measured layout, so evaluating them while measuring would recurse
enum class TextChildMode : uint8_t { Scene, Layout };

// The text node `node` (whose kind is `text`) as a scene node, in this order: underline and
// strike decorations, reveal (absent 1), the node box, keep_aspect (true), wrap (read directly;
// absent: none), text_align (left), the text style, the highlighting names and the children
// (every one, whatever its start and end). The uncommon record is present when reveal is below
// 0.999 or an underline or strike colour is given. The first error ends the evaluation.
base::Result<renderer_core::scene::Node> eval_text_node(const nodes::Node& node, const nodes::Text& text,
                                                        EvalCtx& ctx);

// The text style of a text, tline or tspan node, field by field: fill, stroke, stroke width,
// alpha, font, font size, font weight, italic, underline, strike. A field the node sets is
// evaluated (numbers under the re-entry guard: re-entered gives 0 marked own); an unset one is
// looked for up the tlines to the text node, every expression met on the way being evaluated,
// and is the default when none sets it. Marked own when the node itself sets it or is the
// text node, inherited otherwise. Fails with the first field's error or "node {} not found".
base::Result<renderer_core::scene::TextStyle> eval_text_style(const nodes::Node& node, EvalCtx& ctx);

// The underline colour, width and offset, then the strike colour, width and offset: each
// present exactly when its attribute is, read directly (no guard).
base::Result<renderer_core::scene::DecorationOverrides> eval_decorations(const nodes::DecorationStyle& underline,
                                                                         const nodes::DecorationStyle& strike,
                                                                         EvalCtx& ctx);

// A tline (with its children, in document order, whatever their start and end) or a tspan as a
// scene text child. Any other kind fails with "expected tline or tspan node, got NodeId(n)".
base::Result<renderer_core::scene::TextChild> eval_as_text_child(const nodes::Node& node, EvalCtx& ctx,
                                                                 TextChildMode mode = TextChildMode::Scene);
inline base::Result<renderer_core::scene::TextChild> eval_as_text_child_for_layout(const nodes::Node& node,
                                                                                   EvalCtx& ctx) {
    return eval_as_text_child(node, ctx, TextChildMode::Layout);
}

// The children `ids` of a text node or tline, looked up and made into text children in order;
// "node {} not found" for a missing one. The first error drops the children made so far.
base::Result<std::vector<renderer_core::scene::TextChild>> eval_text_children(std::span<const NodeId> ids,
                                                                              EvalCtx& ctx, TextChildMode mode);

}  // namespace engine::eval
