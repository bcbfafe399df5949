#include "engine/eval/text_eval.h"

#include <type_traits>

#include "engine/eval/attr_read.h"
#include "engine/eval/node_eval.h"
#include "engine/layout/layout.h"
#include "engine/layout/text_measure.h"
#include "renderer_core/transform/transform.h"

namespace engine::eval {

namespace {

namespace scene = renderer_core::scene;
using renderer_core::transform::AffineTransform;

template <class T>
using StyleField = nodes::AttrExpr<T> nodes::TextStyle::*;

const values::Text& empty_text() {
    static const values::Text text = scene::make_text("");
    return text;
}

const values::Text& sans_serif() {
    static const values::Text text = scene::make_text("sans-serif");
    return text;
}

// The text style of the kinds that have one (text, tline, tspan); nullptr for the others.
const nodes::TextStyle* text_style_of(const nodes::NodeKind& kind) {
    if (const auto* t = std::get_if<nodes::Text>(&kind)) return &t->text_style;
    if (const auto* g = std::get_if<nodes::TextGroup>(&kind)) return &g->text_style;
    if (const auto* s = std::get_if<nodes::TextSpan>(&kind)) return &s->text_style;
    return nullptr;
}

// The node box of a tline or tspan; nullptr for every other kind.
const nodes::NodeBox* line_or_span_box(const nodes::NodeKind& kind) {
    if (const auto* g = std::get_if<nodes::TextGroup>(&kind)) return &g->node_box;
    if (const auto* s = std::get_if<nodes::TextSpan>(&kind)) return &s->node_box;
    return nullptr;
}

// One style field: set on `node` (own), on the nearest tline or text node above it that sets it
// (inherited), or the default (own at a text node, inherited below one).
template <class T>
base::Result<scene::Inheritable<T>> eval_text_inherited(const nodes::Node& node, StyleField<T> field,
                                                        const T& dflt, EvalCtx& ctx) {
    using I = scene::Inheritable<T>;
    auto mark = [](T v, bool inherited) { return inherited ? I::inherited(std::move(v)) : I::own(std::move(v)); };
    const nodes::Node* cur = &node;
    bool inherited = false;
    std::size_t steps = 0;
    while (true) {
        const nodes::TextStyle* style = text_style_of(cur->kind);
        if (style == nullptr) return mark(dflt, inherited);
        if (const values::Expr<T>* e = present(style->*field, ctx)) {
            if constexpr (std::is_same_v<T, double>) {
                if (!ctx.begin_eval(e)) return I::own(0.0);
                base::Result<double> v = eval(*e, ctx);
                ctx.end_eval(e);
                if (!v) return std::move(v).error();
                return mark(*v, inherited);
            } else {
                VL_TRY(T v, eval(*e, ctx));
                return mark(std::move(v), inherited);
            }
        }
        if (std::holds_alternative<nodes::Text>(cur->kind)) return mark(dflt, inherited);
        VL_TRY(const nodes::Node* parent, ctx.parent_step(*cur, node.id, steps));
        if (parent == nullptr) return I::inherited(dflt);
        cur = parent;
        inherited = true;
    }
}

base::Status eval_decoration(const nodes::DecorationStyle& d, EvalCtx& ctx, std::optional<values::Paint>& color,
                             std::optional<double>& width, std::optional<double>& offset) {
    if (const auto* e = present(d.color, ctx)) {
        VL_TRY(color, eval(*e, ctx));
    }
    if (const auto* e = present(d.width, ctx)) {
        VL_TRY(width, eval(*e, ctx));
    }
    if (const auto* e = present(d.offset, ctx)) {
        VL_TRY(offset, eval(*e, ctx));
    }
    return {};
}

// The offset of a span from its laid-out place: the explicit x (y) of the span or of the
// nearest tline around it that sets one, minus that node's default position.
base::Result<std::optional<std::pair<float, float>>> override_offset(const nodes::Node& span, EvalCtx& ctx) {
    VL_TRY(const std::optional<double> dx, layout::nearest_position_override_delta(ctx, span, layout::TextAxis::X));
    VL_TRY(const std::optional<double> dy, layout::nearest_position_override_delta(ctx, span, layout::TextAxis::Y));
    if (!dx && !dy) return std::optional<std::pair<float, float>>();
    return std::optional(std::pair{float(dx.value_or(0.0)), float(dy.value_or(0.0))});
}

bool sets_transform(const nodes::NodeBox& box, const EvalCtx& ctx) {
    return present(box.rotation, ctx) || present(box.scale_x, ctx) || present(box.scale_y, ctx) ||
           present(box.pivot_x, ctx) || present(box.pivot_y, ctx);
}

// The transform of a span's glyphs: the rotation and scale of the span, or of the nearest tline
// around it that sets one, about that node's pivot measured from its laid-out position.
base::Result<std::optional<AffineTransform>> override_transform(const nodes::Node& span, EvalCtx& ctx) {
    const nodes::Node* a = &span;
    std::size_t steps = 0;
    while (!sets_transform(*line_or_span_box(a->kind), ctx)) {
        VL_TRY(const nodes::Node* parent, ctx.parent_step(*a, span.id, steps));
        if (parent == nullptr || line_or_span_box(parent->kind) == nullptr) return std::optional<AffineTransform>();
        a = parent;
    }
    const nodes::NodeBox& box = *line_or_span_box(a->kind);
    VL_TRY(const double w, layout::auto_width(*a, ctx));
    VL_TRY(const double h, layout::auto_height(*a, ctx));
    VL_TRY(const auto raw, layout::text_raw_pos(*a, ctx));
    VL_TRY(const double rotation, eval_or(box.rotation, ctx, 0.0));
    VL_TRY(const double sx, eval_or(box.scale_x, ctx, 1.0));
    VL_TRY(const double sy, eval_or(box.scale_y, ctx, 1.0));
    VL_TRY(const double px, eval_or_else(box.pivot_x, ctx, [w]() -> base::Result<double> { return w * 0.5; }));
    VL_TRY(const double py, eval_or_else(box.pivot_y, ctx, [h]() -> base::Result<double> { return h * 0.5; }));
    const AffineTransform placed = renderer_core::transform::positional_transform(
        AffineTransform::identity(), raw.first, raw.second, sx, sy, rotation, float(px), float(py));
    const AffineTransform to_origin{1, 0, 0, 1, -raw.first, -raw.second};
    return std::optional(to_origin.concat(placed));
}

base::Status eval_span(const nodes::Node& node, const nodes::TextSpan& span, EvalCtx& ctx, TextChildMode mode,
                       scene::TextSpan& out) {
    out.id = node.id.value;
    VL_TRY(out.decorations, eval_decorations(span.underline_style, span.strike_style, ctx));
    if (mode == TextChildMode::Scene) {
        VL_TRY(out.override_offset, override_offset(node, ctx));
        VL_TRY(out.override_transform, override_transform(node, ctx));
    }
    VL_TRY(out.text, eval_or(span.text, ctx, empty_text()));
    VL_TRY(out.text_style, eval_text_style(node, ctx));
    return {};
}

base::Status eval_children_into(std::span<const NodeId> ids, EvalCtx& ctx, TextChildMode mode,
                                std::vector<scene::TextChild>& out);

base::Status eval_line(const nodes::Node& node, const nodes::TextGroup& line, EvalCtx& ctx, TextChildMode mode,
                       scene::TextGroup& out) {
    out.id = node.id.value;
    VL_TRY(out.decorations, eval_decorations(line.underline_style, line.strike_style, ctx));
    VL_TRY(out.text_style, eval_text_style(node, ctx));
    out.text_align = line.text_align;
    return eval_children_into(line.children, ctx, mode, out.children);
}

// Appends `node` as a text child, built in place (lines nest as deep as the document does).
base::Status eval_child_into(const nodes::Node& node, EvalCtx& ctx, TextChildMode mode,
                             std::vector<scene::TextChild>& out) {
    VL_DESCEND(ctx, node.id);
    if (const auto* line = std::get_if<nodes::TextGroup>(&node.kind)) {
        auto& g = std::get<scene::TextGroup>(out.emplace_back(std::in_place_type<scene::TextGroup>));
        return eval_line(node, *line, ctx, mode, g);
    }
    if (const auto* span = std::get_if<nodes::TextSpan>(&node.kind)) {
        auto& s = std::get<scene::TextSpan>(out.emplace_back(std::in_place_type<scene::TextSpan>));
        return eval_span(node, *span, ctx, mode, s);
    }
    return base::Error::format("expected tline or tspan node, got {}", node.id);
}

base::Status eval_children_into(std::span<const NodeId> ids, EvalCtx& ctx, TextChildMode mode,
                                std::vector<scene::TextChild>& out) {
    out.reserve(ids.size());
    for (NodeId id : ids) {
        VL_TRY(const nodes::Node* child, ctx.node(id));
        VL_CHECK(eval_child_into(*child, ctx, mode, out));
    }
    return {};
}

}  // namespace

base::Result<scene::TextStyle> eval_text_style(const nodes::Node& node, EvalCtx& ctx) {
    using S = nodes::TextStyle;
    scene::TextStyle out;
    VL_TRY(out.fill_color, eval_text_inherited(node, &S::fill_color, values::Paint{values::Color{}}, ctx));
    VL_TRY(out.stroke_color, eval_text_inherited(node, &S::stroke_color, values::Color{}, ctx));
    VL_TRY(out.stroke_width, eval_text_inherited(node, &S::stroke_width, 1.0, ctx));
    VL_TRY(out.alpha, eval_text_inherited(node, &S::alpha, 1.0, ctx));
    VL_TRY(out.font_family, eval_text_inherited(node, &S::font, sans_serif(), ctx));
    VL_TRY(out.font_size, eval_text_inherited(node, &S::font_size, 16.0, ctx));
    VL_TRY(out.font_weight, eval_text_inherited(node, &S::font_weight, 400.0, ctx));
    VL_TRY(out.italic, eval_text_inherited(node, &S::italic, false, ctx));
    VL_TRY(out.underline, eval_text_inherited(node, &S::underline, 0.0, ctx));
    VL_TRY(out.strike, eval_text_inherited(node, &S::strike, 0.0, ctx));
    return out;
}

base::Result<scene::DecorationOverrides> eval_decorations(const nodes::DecorationStyle& underline,
                                                          const nodes::DecorationStyle& strike, EvalCtx& ctx) {
    scene::DecorationOverrides out;
    VL_CHECK(eval_decoration(underline, ctx, out.underline_color, out.underline_width, out.underline_offset));
    VL_CHECK(eval_decoration(strike, ctx, out.strike_color, out.strike_width, out.strike_offset));
    return out;
}

base::Result<scene::TextChild> eval_as_text_child(const nodes::Node& node, EvalCtx& ctx, TextChildMode mode) {
    std::vector<scene::TextChild> one;
    VL_CHECK(eval_child_into(node, ctx, mode, one));
    return std::move(one.front());
}

base::Result<std::vector<scene::TextChild>> eval_text_children(std::span<const NodeId> ids, EvalCtx& ctx,
                                                               TextChildMode mode) {
    std::vector<scene::TextChild> out;
    VL_CHECK(eval_children_into(ids, ctx, mode, out));
    return out;
}

base::Result<scene::Node> eval_text_node(const nodes::Node& node, const nodes::Text& text, EvalCtx& ctx) {
    base::Result<scene::Node> out(std::in_place, scene::Node{node.id.value, {}});
    scene::Text& t = out->content.emplace<scene::Text>();
    VL_TRY(scene::DecorationOverrides decorations, eval_decorations(text.underline_style, text.strike_style, ctx));
    VL_TRY(const double reveal, eval_or(text.reveal, ctx, 1.0));
    // A NaN reveal shows everything, as 1 does.
    const bool partly_revealed = reveal < 0.999;
    if (partly_revealed || decorations.underline_color || decorations.strike_color)
        t.uncommon = scene::TextNodeUncommon{reveal, std::move(decorations)};
    VL_TRY(t.node_box, eval_node_box(node, text.node_box, ctx));
    VL_TRY(t.keep_aspect, eval_or(text.keep_aspect, ctx, true));
    if (const auto* e = present(text.wrap, ctx)) {
        VL_TRY(t.wrap, eval(*e, ctx));
    }
    t.text_align = text.text_align.value_or(scene::TextAlign::Left);
    VL_TRY(t.text_style, eval_text_style(node, ctx));
    t.sh_language = text.sh_language;
    t.sh_theme = text.sh_theme;
    VL_CHECK(eval_children_into(text.children, ctx, TextChildMode::Scene, t.children));
    return out;
}

}  // namespace engine::eval
