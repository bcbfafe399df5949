/*
 * Lays out the content of text nodes and works out from the result how large a text is and where
 * its lines and spans sit. Position queries first climb to the enclosing text node, fetch its
 * layout, which the context keeps while it is stable, and then search it for spans tagged with the
 * node's id. Raw positions are in the space of the laid-out text; the default position maps them
 * into the text node's box through that node's width and height. The size of a single line or span
 * comes from laying it out alone, apart from its text.
 */
#include "engine/layout/text_measure.h"

#include <cmath>

#include "engine/eval/attr_read.h"
#include "engine/eval/text_eval.h"
#include "engine/layout/layout.h"

namespace engine::layout {

namespace {

namespace scene = renderer_core::scene;
namespace text_layout = renderer_core::text_layout;
namespace glyph_cache = renderer_core::glyph_cache;

// Null for every other kind, which also ends the upward walk in nearest_position_override_delta at
// the text node.
const nodes::NodeBox* line_or_span_box(const nodes::NodeKind& kind) {
    if (const auto* g = std::get_if<nodes::TextGroup>(&kind)) return &g->node_box;
    if (const auto* s = std::get_if<nodes::TextSpan>(&kind)) return &s->node_box;
    return nullptr;
}

// U+200C, which the text layout puts between the spans of a line.
constexpr std::size_t kJoinerBytes = 3;

base::Result<std::shared_ptr<const LaidOutText>> lay_out(const nodes::Text& text, EvalCtx& ctx) {
    auto out = std::make_shared<LaidOutText>();
    // The evaluated children are kept beside the layout because the position searches below look
    // for tags in them and pair child j with line j.
    VL_TRY(out->children, eval::eval_text_children(text.children, ctx, eval::TextChildMode::Layout));
    std::optional<float> max_width;
    if (const auto* e = eval::present(text.wrap, ctx)) {
        VL_TRY(const double wrap, eval::eval(*e, ctx));
        max_width = float(wrap);
    }
    // Everything is evaluated: only now is the thread's layout engine borrowed.
    out->layout = text_layout::layout_text(out->children, max_width, text.text_align.value_or(scene::TextAlign::Left));
    return std::shared_ptr<const LaidOutText>(std::move(out));
}

// The first glyph of the first span tagged as `target` (or inside it), line by line.
std::pair<float, float> raw_position(const LaidOutText& laid, NodeId target) {
    const std::vector<text_layout::SharedLine>& lines = laid.layout.lines;
    // Keeps j valid for both lists should their lengths differ.
    const std::size_t count = std::min(lines.size(), laid.children.size());
    std::vector<std::pair<bool, const scene::TextSpan*>> spans;
    float above = 0;  // heights of the earlier lines that have spans
    for (std::size_t j = 0; j < count; ++j) {
        spans.clear();
        text_layout::collect_spans_tagged(laid.children[j], target.value, false, spans);
        // A child without spans adds no height here, whereas line_position adds the height of each
        // line it passes.
        if (spans.empty()) continue;
        const glyph_cache::CachedLine& line = *lines[j];
        // The first tagged span, and where its own text ends in the line text: the joiner that
        // follows a span is laid out with it, but is no glyph of its text (an empty span has none).
        std::size_t k = 0;
        std::size_t text_end = 0;
        for (; k < spans.size(); ++k) {
            // Sizes are in bytes. For spans "ab", "" and "cde" the ends are 2, 5 and 11: the empty
            // span ends where it starts, so the joiner laid out with it at offset 5 is not taken
            // for its glyph.
            text_end += spans[k].second->text ? spans[k].second->text->size() : 0;
            if (spans[k].first) break;
            text_end += kJoinerBytes;
        }
        if (k < spans.size()) {
            for (const glyph_cache::CachedGlyph& g : line.glyphs)
                if (g.span == k && g.cluster_offset < text_end) return {g.x, above + g.line_top};
        }
        // Also reached when the tagged span has no glyph of its own; the search then goes on in
        // the next line and ends at (0, 0) if none has one.
        above += line.height;
    }
    return {0.0f, 0.0f};
}

// The vertical position at which the renderers draw the line of the first top-level child that
// holds a span tagged as `target` (or inside it): the heights of the lines before it. 0 when
// no child holds one.
float line_position(const LaidOutText& laid, NodeId target) {
    const std::vector<text_layout::SharedLine>& lines = laid.layout.lines;
    const std::size_t count = std::min(lines.size(), laid.children.size());
    std::vector<std::pair<bool, const scene::TextSpan*>> spans;
    float above = 0;
    for (std::size_t j = 0; j < count; ++j) {
        spans.clear();
        text_layout::collect_spans_tagged(laid.children[j], target.value, false, spans);
        // A tagged span is enough, even an empty one; unlike in raw_position, no glyph is needed.
        for (const auto& [tagged, span] : spans)
            if (tagged) return above;
        above += lines[j]->height;
    }
    return 0.0f;
}

}  // namespace

base::Result<std::shared_ptr<const LaidOutText>> lay_out_text_node(const nodes::Node& text_node, EvalCtx& ctx) {
    const auto* text = std::get_if<nodes::Text>(&text_node.kind);
    if (text == nullptr) return base::Error::format("expected text node, got {}", text_node.id);
    // Read once, so that lookup and storing follow the same decision. A failed layout returns
    // before it could be kept.
    const bool keep = ctx.stable();
    if (keep)
        if (std::shared_ptr<const LaidOutText> known = ctx.laid_out_text(text_node.id)) return known;
    VL_TRY(std::shared_ptr<const LaidOutText> laid, lay_out(*text, ctx));
    if (keep) ctx.keep_laid_out_text(text_node.id, laid);
    return laid;
}

base::Result<std::pair<float, float>> measure_text_node(const nodes::Node& node, EvalCtx& ctx) {
    if (std::holds_alternative<nodes::Text>(node.kind)) {
        VL_TRY(const std::shared_ptr<const LaidOutText> laid, lay_out_text_node(node, ctx));
        return std::pair{laid->layout.width, laid->layout.height};
    }
    // Kinds that are neither text, tline nor tspan measure 0 by 0 and are not an error.
    if (line_or_span_box(node.kind) == nullptr) return std::pair{0.0f, 0.0f};
    std::vector<scene::TextChild> alone;
    VL_TRY(scene::TextChild child, eval::eval_as_text_child_for_layout(node, ctx));
    alone.push_back(std::move(child));
    // Without a wrap width and aligned left, so the size of a line or span does not depend on the
    // `wrap` or alignment of its text.
    return text_layout::measure_text(alone, std::nullopt, scene::TextAlign::Left);
}

base::Result<std::pair<float, float>> text_raw_pos(const nodes::Node& node, EvalCtx& ctx) {
    VL_TRY(const nodes::Node* text, text_ancestor(node, ctx));
    VL_TRY(const std::shared_ptr<const LaidOutText> laid, lay_out_text_node(*text, ctx));
    return raw_position(*laid, node.id);
}

base::Result<float> text_line_position(const nodes::Node& node, EvalCtx& ctx) {
    VL_TRY(const nodes::Node* text, text_ancestor(node, ctx));
    VL_TRY(const std::shared_ptr<const LaidOutText> laid, lay_out_text_node(*text, ctx));
    return line_position(*laid, node.id);
}

base::Result<std::pair<float, float>> text_default_pos(const nodes::Node& node, EvalCtx& ctx) {
    VL_TRY(const nodes::Node* text_node, text_ancestor(node, ctx));
    VL_TRY(const std::shared_ptr<const LaidOutText> laid, lay_out_text_node(*text_node, ctx));
    const std::pair<float, float> raw = raw_position(*laid, node.id);
    const double mw = laid->layout.width;
    const double mh = laid->layout.height;
    // Nothing was laid out with any extent, so there is no scale to compute: the divisions below
    // would be by zero.
    if (mw == 0 || mh == 0) return raw;
    VL_TRY(const double bw, get_width(*text_node, ctx));
    VL_TRY(const double bh, get_height(*text_node, ctx));
    const auto& text = std::get<nodes::Text>(text_node->kind);
    VL_TRY(const bool keep_aspect, eval::eval_or(text.keep_aspect, ctx, true));
    double sx = bw / mw, sy = bh / mh;
    double ox = 0, oy = 0;
    // The smaller scale makes the text fit both sides, and the space left over is split evenly.
    // Text of 200 by 50 in a 300 by 100 box gets scale 1.5 and offsets 0 and 12.5, so a raw
    // position of (40, 10) becomes (60, 27.5).
    if (keep_aspect) {
        sx = sy = std::fmin(sx, sy);
        ox = (bw - mw * sx) * 0.5;
        oy = (bh - mh * sy) * 0.5;
    }
    return std::pair{float(raw.first * sx + ox), float(raw.second * sy + oy)};
}

// Climbs from the node through its enclosing spans and line; the nearest one with a given
// coordinate on this axis decides. An empty result means that none has one, which differs from a
// delta of 0.
base::Result<std::optional<double>> nearest_position_override_delta(EvalCtx& ctx, const nodes::Node& node,
                                                                    TextAxis axis) {
    const nodes::Node* cur = &node;
    std::size_t steps = 0;
    while (const nodes::NodeBox* box = line_or_span_box(cur->kind)) {
        const nodes::AttrExpr<double>& coordinate = axis == TextAxis::X ? box->position.x : box->position.y;
        if (const auto* e = eval::present(coordinate, ctx)) {
            VL_TRY(const double given, eval::eval(*e, ctx));
            // The automatic position is that of the node holding the override, not of the starting
            // node. A line with x = 100 that would sit at 20 gives 80 for each span in it without
            // an x of its own or a nearer one.
            VL_TRY(const auto automatic, text_default_pos(*cur, ctx));
            return std::optional(given - double(axis == TextAxis::X ? automatic.first : automatic.second));
        }
        // `steps` lives outside the loop because parent_step counts the whole climb with it.
        VL_TRY(const nodes::Node* parent, ctx.parent_step(*cur, node.id, steps));
        if (parent == nullptr) break;
        cur = parent;
    }
    return std::optional<double>();
}

}  // namespace engine::layout
