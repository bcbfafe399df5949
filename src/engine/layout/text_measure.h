#pragma once
// What automatic layout needs of text: the natural size of a text node's laid-out content, and
// where a tline or tspan lies inside its text node (its raw place in the laid-out lines, that
// place scaled into the text node's box, and the offset of an explicit position from it).
//
// Text children are always evaluated completely before the thread's text layout engine is
// borrowed: evaluating them may measure other text, and a nested borrow is an internal fault.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/eval/eval_ctx.h"
#include "engine/nodes/node.h"
#include "renderer_core/scene/scene.h"
#include "renderer_core/text_layout/text_layout.h"

namespace engine::layout {

enum class TextAxis : uint8_t { X, Y };

// A text node's content laid out: its children made without position overrides, laid out with
// its `wrap` (read directly; absent: no maximum width) and `text_align` (absent: left).
struct LaidOutText {
    std::vector<renderer_core::scene::TextChild> children;
    renderer_core::text_layout::LayoutResult layout;  // one line per child
};

// The laid-out content of the text node `text_node`. Kept in the context for the rest of the
// frame when computed outside any guarded evaluation (a re-entered read inside one gives 0, so
// such a result may differ and is neither kept nor reused). Fails with the first error of the
// children or of `wrap`.
base::Result<std::shared_ptr<const LaidOutText>> lay_out_text_node(const nodes::Node& text_node,
                                                                   eval::EvalCtx& ctx);

// The natural width and height of a text-kind node's content, as the text layout measures it:
//   text          its laid-out content (lay_out_text_node)
//   tline, tspan  the node alone as one text child, no maximum width, left aligned
// (0, 0) for other kinds. Fails with the errors of evaluating the children.
base::Result<std::pair<float, float>> measure_text_node(const nodes::Node& node, eval::EvalCtx& ctx);

// Where the first glyph of the tline or tspan `node` lies in its text ancestor's laid-out
// lines: x is the glyph's x, y the heights of the earlier lines that have spans plus the top of
// the glyph's visual line. The glyph is the first one of the first span that is `node` or lies
// inside it; (0, 0) when that span's text has no glyph (an empty text) or there is no span.
// Fails with "node {} has no Text ancestor" or the errors of laying the ancestor out.
base::Result<std::pair<float, float>> text_raw_pos(const nodes::Node& node, eval::EvalCtx& ctx);

// Where the renderers place the laid-out line that holds the tline or tspan `node` (its first
// span, as text_raw_pos finds it): the heights of the text's lines above it, the line position
// they add after a span's transform. 0 when no line holds a span of it. Fails as text_raw_pos.
base::Result<float> text_line_position(const nodes::Node& node, eval::EvalCtx& ctx);

// The raw position scaled as the text ancestor scales its content into its box: by box ÷
// measured size on each axis, both the smaller one with the content centred when `keep_aspect`
// is true or absent; unscaled when the measured width or height is 0. Fails as text_raw_pos,
// or with the errors of the ancestor's size and `keep_aspect`.
base::Result<std::pair<float, float>> text_default_pos(const nodes::Node& node, eval::EvalCtx& ctx);

// For a tline or tspan: the explicit `x` (`y`) of the node or of the nearest tline around it
// that sets one (read directly), minus that node's default position on the axis; none when no
// node up to the text node sets it, and for every other kind. Fails with "node {} not found" or
// the errors of the value and of the default position.
base::Result<std::optional<double>> nearest_position_override_delta(eval::EvalCtx& ctx, const nodes::Node& node,
                                                                    TextAxis axis);

}  // namespace engine::layout
