#include "engine/eval/text_eval.h"

#include <array>
#include <memory>
#include <type_traits>

#include "base/thread_slot.h"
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

// The default texts, one per thread: every span of every frame shares them, and a single
// process-wide reference count would be written by all evaluating threads at once.
const values::Text& empty_text() {
    static base::ThreadSlot<const values::Text> texts(
        [] { return std::make_unique<const values::Text>(scene::make_text("")); });
    return texts.get();
}

const values::Text& sans_serif() {
    static base::ThreadSlot<const values::Text> texts(
        [] { return std::make_unique<const values::Text>(scene::make_text("sans-serif")); });
    return texts.get();
}

// present() with its common case, an attribute that the document leaves out, decided inline.
template <class T>
const values::Expr<T>* set_at(const nodes::AttrExpr<T>& a, const EvalCtx& ctx) {
    return a.get() == nullptr ? nullptr : present(a, ctx);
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

// A node and its parents, nearest first, for the walks up a text's lines (style fields,
// position overrides). Collected only as far as some walk reaches, so that a broken parent link
// fails exactly the walks that get there.
class ParentChain {
public:
    ParentChain(const nodes::Node& node, EvalCtx& ctx) : ctx_(ctx), start_(node.id) { push(&node); }

    // Whether node i of the chain (0 is the node itself) is known: false when looking up the
    // parent before it fails (error()). Past a node without parent the chain simply ends.
    bool reach(std::size_t i) { return i < size_ || extend(i); }
    // Node i, or nullptr past the end of the chain.
    const nodes::Node* node(std::size_t i) const { return i < size_ ? get(i) : nullptr; }
    const base::Error& error() const { return *error_; }

private:
    bool extend(std::size_t i) {
        while (size_ <= i && !ended_) {
            if (error_) return false;
            base::Result<const nodes::Node*> parent = ctx_.parent_step(*get(size_ - 1), start_, steps_);
            if (!parent) {
                error_ = std::move(parent).error();
                return false;
            }
            if (*parent == nullptr) ended_ = true;
            else push(*parent);
        }
        return true;
    }
    void push(const nodes::Node* n) {
        if (size_ < near_.size()) near_[size_] = n;
        else far_.push_back(n);
        ++size_;
    }
    const nodes::Node* get(std::size_t i) const { return i < near_.size() ? near_[i] : far_[i - near_.size()]; }

    EvalCtx& ctx_;
    NodeId start_;
    std::array<const nodes::Node*, 6> near_;  // the usual span > tline > text fits here; [0, size_) set
    std::vector<const nodes::Node*> far_;       // deeper lines
    std::size_t size_ = 0;
    std::size_t steps_ = 0;
    bool ended_ = false;
    std::optional<base::Error> error_;
};

// The evaluated style of a node's parent, which its unset fields take over. `reentered` marks the
// parent's fields that were re-entered reads: a walk from the child meets the same expression,
// re-entered again, and gives 0 marked own as well.
struct ParentStyle {
    NodeId parent;
    const scene::TextStyle* style = nullptr;
    uint16_t reentered = 0;
};

// Evaluates text style fields one after the other, recording which were re-entered reads.
struct StyleEval {
    const nodes::Node& node;
    const nodes::TextStyle* own;      // the node's own style attributes; nullptr for other kinds
    const ParentStyle* parent;        // the parent's evaluated style, when it may be taken over
    ParentChain chain;
    EvalCtx& ctx;
    uint16_t reentered = 0;

    // One field: set on the node (own); else the nearest line or text node above that sets it
    // (inherited); else the default, own at a text node and inherited below one.
    template <class T>
    base::Status field(StyleField<T> attr, scene::Inheritable<T> scene::TextStyle::*out_field, const T& dflt,
                       int bit, scene::TextStyle& out) {
        using I = scene::Inheritable<T>;
        scene::Inheritable<T>& result = out.*out_field;
        if (own != nullptr && parent != nullptr) {
            if (set_at(own->*attr, ctx) == nullptr) {
                const bool parent_reentered = parent->reentered & (1u << bit);
                if (parent_reentered) reentered |= uint16_t(1u << bit);
                result = parent_reentered ? I::own(T{}) : I::inherited((parent->style->*out_field).value);
                return {};
            }
        }
        for (std::size_t i = 0;; ++i) {
            if (!chain.reach(i)) return chain.error();
            const nodes::Node* cur = chain.node(i);
            if (cur == nullptr) {
                result = I::inherited(dflt);
                return {};
            }
            const nodes::TextStyle* style = text_style_of(cur->kind);
            if (style == nullptr) {
                result = i > 0 ? I::inherited(dflt) : I::own(dflt);
                return {};
            }
            if (const values::Expr<T>* e = set_at(style->*attr, ctx)) {
                if constexpr (std::is_same_v<T, double>) {
                    if (!ctx.begin_eval(e)) {
                        reentered |= uint16_t(1u << bit);
                        result = I::own(0.0);
                        return {};
                    }
                    base::Result<double> v = eval(*e, ctx);
                    ctx.end_eval(e);
                    if (!v) return std::move(v).error();
                    result = i > 0 ? I::inherited(*v) : I::own(*v);
                } else {
                    VL_TRY(T v, eval(*e, ctx));
                    result = i > 0 ? I::inherited(std::move(v)) : I::own(std::move(v));
                }
                return {};
            }
            if (std::holds_alternative<nodes::Text>(cur->kind)) {
                result = i > 0 ? I::inherited(dflt) : I::own(dflt);
                return {};
            }
        }
    }
};

// A field taken over from the parent's evaluated style, as StyleEval::field does for a field the
// node leaves unset.
template <class T>
void take_over(scene::Inheritable<T> scene::TextStyle::*out_field, const ParentStyle& parent, int bit,
               uint16_t& reentered, scene::TextStyle& out) {
    scene::Inheritable<T>& result = out.*out_field;
    if (parent.reentered & (1u << bit)) {
        reentered |= uint16_t(1u << bit);
        result = scene::Inheritable<T>::own(T{});
        return;
    }
    result.state = scene::Inheritable<T>::State::Inherited;
    result.value = (parent.style->*out_field).value;
}

bool sets_no_style(const nodes::TextStyle& s) {
    return !s.fill_color && !s.stroke_color && !s.stroke_width && !s.alpha && !s.font && !s.font_size &&
           !s.font_weight && !s.italic && !s.underline && !s.strike;
}

// The text style of `node`, field by field. `parent`, when given, is the evaluated style of the
// line or text node whose children are being evaluated; it stands for the walk above the node
// when it is the node's own parent. The re-entered fields go to `reentered`. Writes into `out`.
base::Status eval_style_of(const nodes::Node& node, EvalCtx& ctx, const ParentStyle* parent, uint16_t* reentered,
                           scene::TextStyle& out) {
    using S = nodes::TextStyle;
    using O = scene::TextStyle;
    const bool takes_over = parent != nullptr && node.parent == parent->parent &&
                            line_or_span_box(node.kind) != nullptr;
    const nodes::TextStyle* own = text_style_of(node.kind);
    if (takes_over && own != nullptr && sets_no_style(*own)) {
        // The common span or line that sets no style of its own: every field is the parent's.
        uint16_t taken = 0;
        take_over(&O::fill_color, *parent, 0, taken, out);
        take_over(&O::stroke_color, *parent, 1, taken, out);
        take_over(&O::stroke_width, *parent, 2, taken, out);
        take_over(&O::alpha, *parent, 3, taken, out);
        take_over(&O::font_family, *parent, 4, taken, out);
        take_over(&O::font_size, *parent, 5, taken, out);
        take_over(&O::font_weight, *parent, 6, taken, out);
        take_over(&O::italic, *parent, 7, taken, out);
        take_over(&O::underline, *parent, 8, taken, out);
        take_over(&O::strike, *parent, 9, taken, out);
        if (reentered != nullptr) *reentered = taken;
        return {};
    }
    StyleEval ev{node, own, takes_over ? parent : nullptr, ParentChain(node, ctx), ctx};
    VL_CHECK(ev.field(&S::fill_color, &O::fill_color, values::Paint{values::Color{}}, 0, out));
    VL_CHECK(ev.field(&S::stroke_color, &O::stroke_color, values::Color{}, 1, out));
    VL_CHECK(ev.field(&S::stroke_width, &O::stroke_width, 1.0, 2, out));
    VL_CHECK(ev.field(&S::alpha, &O::alpha, 1.0, 3, out));
    VL_CHECK(ev.field(&S::font, &O::font_family, sans_serif(), 4, out));
    VL_CHECK(ev.field(&S::font_size, &O::font_size, 16.0, 5, out));
    VL_CHECK(ev.field(&S::font_weight, &O::font_weight, 400.0, 6, out));
    VL_CHECK(ev.field(&S::italic, &O::italic, false, 7, out));
    VL_CHECK(ev.field(&S::underline, &O::underline, 0.0, 8, out));
    VL_CHECK(ev.field(&S::strike, &O::strike, 0.0, 9, out));
    if (reentered != nullptr) *reentered = ev.reentered;
    return {};
}

base::Status eval_decoration(const nodes::DecorationStyle& d, EvalCtx& ctx, std::optional<values::Paint>& color,
                             std::optional<double>& width, std::optional<double>& offset) {
    if (const auto* e = set_at(d.color, ctx)) {
        VL_TRY(color, eval(*e, ctx));
    }
    if (const auto* e = set_at(d.width, ctx)) {
        VL_TRY(width, eval(*e, ctx));
    }
    if (const auto* e = set_at(d.offset, ctx)) {
        VL_TRY(offset, eval(*e, ctx));
    }
    return {};
}

struct SpanOverride {
    std::optional<std::pair<float, float>> offset;
    std::optional<AffineTransform> transform;
};

bool sets_transform(const nodes::NodeBox& box, const EvalCtx& ctx) {
    return set_at(box.rotation, ctx) || set_at(box.scale_x, ctx) || set_at(box.scale_y, ctx) ||
           set_at(box.pivot_x, ctx) || set_at(box.pivot_y, ctx);
}

// The first node of `chain` (a span and the lines around it) whose box satisfies `sets`; nullptr
// when the walk reaches a node without parent or the text node first.
template <class Pred>
base::Result<const nodes::Node*> nearest_setting(ParentChain& chain, Pred sets) {
    for (std::size_t i = 0;; ++i) {
        if (!chain.reach(i)) return chain.error();
        const nodes::Node* cur = chain.node(i);
        const nodes::NodeBox* box = cur ? line_or_span_box(cur->kind) : nullptr;
        if (box == nullptr) return static_cast<const nodes::Node*>(nullptr);
        if (sets(*box)) return cur;
    }
}

// The rotation and scale of the line or span `a` about its pivot measured from its laid-out
// position, a point of the text node's space. The renderers apply a span's transform to the
// coordinates of its own line and add the line's position after it, so the transform is
// expressed in those coordinates: moved up by the line position L, it turns about the same point
// of the text as the text-space transform P would (Tr(0, −L) · P · Tr(0, L)). For the first line
// L is 0 and both agree.
base::Result<AffineTransform> line_transform(const nodes::Node& a, EvalCtx& ctx) {
    const nodes::NodeBox& box = *line_or_span_box(a.kind);
    VL_TRY(const double w, layout::auto_width(a, ctx));
    VL_TRY(const double h, layout::auto_height(a, ctx));
    VL_TRY(const auto raw, layout::text_raw_pos(a, ctx));
    VL_TRY(const double rotation, eval_or(box.rotation, ctx, 0.0));
    VL_TRY(const double sx, eval_or(box.scale_x, ctx, 1.0));
    VL_TRY(const double sy, eval_or(box.scale_y, ctx, 1.0));
    VL_TRY(const double px, eval_or_else(box.pivot_x, ctx, [w]() -> base::Result<double> { return w * 0.5; }));
    VL_TRY(const double py, eval_or_else(box.pivot_y, ctx, [h]() -> base::Result<double> { return h * 0.5; }));
    const AffineTransform placed = renderer_core::transform::positional_transform(
        AffineTransform::identity(), raw.first, raw.second, sx, sy, rotation, float(px), float(py));
    const AffineTransform to_origin{1, 0, 0, 1, -raw.first, -raw.second};
    AffineTransform t = to_origin.concat(placed);
    VL_TRY(const float line_y, layout::text_line_position(a, ctx));
    t.e += t.c * line_y;
    t.f += t.d * line_y - line_y;
    return t;
}

// A span's position overrides, from the span and the lines around it (one walk up, shared):
//   offset     the explicit x (y) of the nearest node that sets one, minus that node's default
//              position; (dx, dy) with a missing one as 0, absent when neither is set
//   transform  the rotation and scale of the nearest node that sets one of them or a pivot
[[gnu::noinline]] base::Status eval_span_overrides(const nodes::Node& span, EvalCtx& ctx, SpanOverride& out) {
    ParentChain chain(span, ctx);
    std::optional<double> delta[2];
    for (const layout::TextAxis axis : {layout::TextAxis::X, layout::TextAxis::Y}) {
        const bool x = axis == layout::TextAxis::X;
        VL_TRY(const nodes::Node* m, nearest_setting(chain, [&](const nodes::NodeBox& b) {
                   return set_at(x ? b.position.x : b.position.y, ctx) != nullptr;
               }));
        if (m != nullptr) {
            VL_TRY(delta[x ? 0 : 1], layout::nearest_position_override_delta(ctx, *m, axis));
        }
    }
    if (delta[0] || delta[1]) out.offset = std::pair{float(delta[0].value_or(0.0)), float(delta[1].value_or(0.0))};
    VL_TRY(const nodes::Node* a,
           nearest_setting(chain, [&](const nodes::NodeBox& b) { return sets_transform(b, ctx); }));
    if (a != nullptr) {
        VL_TRY(out.transform, line_transform(*a, ctx));
    }
    return {};
}

base::Status eval_span(const nodes::Node& node, const nodes::TextSpan& span, EvalCtx& ctx, TextChildMode mode,
                       const ParentStyle* parent, scene::TextSpan& out) {
    out.id = node.id.value;
    VL_TRY(out.decorations, eval_decorations(span.underline_style, span.strike_style, ctx));
    if (mode == TextChildMode::Scene) {
        SpanOverride o;
        VL_CHECK(eval_span_overrides(node, ctx, o));
        out.override_offset = o.offset;
        out.override_transform = o.transform;
    }
    VL_TRY(out.text, eval_or(span.text, ctx, empty_text()));
    VL_CHECK(eval_style_of(node, ctx, parent, nullptr, out.text_style));
    return {};
}

base::Status eval_children_into(std::span<const NodeId> ids, EvalCtx& ctx, TextChildMode mode,
                                const ParentStyle* parent, std::vector<scene::TextChild>& out);

// The recursion over nested lines keeps its frames small: a line's own fields and a whole span
// are made in frames of their own, left before the line's children are evaluated.

// Appends the line `node` with its own fields (decorations, style, alignment) and no children
// yet; `style` becomes what its children take over.
[[gnu::noinline]] base::Result<scene::TextGroup*> start_line(const nodes::Node& node, const nodes::TextGroup& line,
                                                             EvalCtx& ctx, const ParentStyle* parent,
                                                             std::vector<scene::TextChild>& out, ParentStyle& style) {
    auto& g = std::get<scene::TextGroup>(out.emplace_back(std::in_place_type<scene::TextGroup>));
    g.id = node.id.value;
    VL_TRY(g.decorations, eval_decorations(line.underline_style, line.strike_style, ctx));
    style = ParentStyle{node.id, &g.text_style, 0};
    VL_CHECK(eval_style_of(node, ctx, parent, &style.reentered, g.text_style));
    g.text_align = line.text_align;
    return &g;
}

[[gnu::noinline]] base::Status append_span(const nodes::Node& node, const nodes::TextSpan& span, EvalCtx& ctx,
                                           TextChildMode mode, const ParentStyle* parent,
                                           std::vector<scene::TextChild>& out) {
    auto& s = std::get<scene::TextSpan>(out.emplace_back(std::in_place_type<scene::TextSpan>));
    return eval_span(node, span, ctx, mode, parent, s);
}

[[gnu::noinline]] base::Error not_a_text_child(NodeId id) {
    return base::Error::format("expected tline or tspan node, got {}", id);
}

// Appends `node` as a text child, built in place (lines nest as deep as the document does).
base::Status eval_child_into(const nodes::Node& node, EvalCtx& ctx, TextChildMode mode, const ParentStyle* parent,
                             std::vector<scene::TextChild>& out) {
    VL_DESCEND(ctx, node.id);
    if (const auto* line = std::get_if<nodes::TextGroup>(&node.kind)) {
        ParentStyle style;
        VL_TRY(scene::TextGroup* g, start_line(node, *line, ctx, parent, out, style));
        return eval_children_into(line->children, ctx, mode, &style, g->children);
    }
    if (const auto* span = std::get_if<nodes::TextSpan>(&node.kind))
        return append_span(node, *span, ctx, mode, parent, out);
    return not_a_text_child(node.id);
}

base::Status eval_children_into(std::span<const NodeId> ids, EvalCtx& ctx, TextChildMode mode,
                                const ParentStyle* parent, std::vector<scene::TextChild>& out) {
    out.reserve(ids.size());
    for (NodeId id : ids) {
        VL_TRY(const nodes::Node* child, ctx.node(id));
        VL_CHECK(eval_child_into(*child, ctx, mode, parent, out));
    }
    return {};
}

// What the lines around a list of text children set, as far as the walk down from the text
// node follows the children's own parent links.
struct LinesAbove {
    NodeId parent;  // the text node or line whose children these are
    bool sets_any;  // some line up to the text node sets x, y or a rotation, scale or pivot
};

// The overrides of a span whose lines set none: only its own attributes count.
[[gnu::noinline]] base::Status own_overrides(const nodes::Node& span, EvalCtx& ctx, SpanOverride& out) {
    const nodes::NodeBox& box = *line_or_span_box(span.kind);
    std::optional<double> dx, dy;
    if (set_at(box.position.x, ctx)) {
        VL_TRY(dx, layout::nearest_position_override_delta(ctx, span, layout::TextAxis::X));
    }
    if (set_at(box.position.y, ctx)) {
        VL_TRY(dy, layout::nearest_position_override_delta(ctx, span, layout::TextAxis::Y));
    }
    if (dx || dy) out.offset = std::pair{float(dx.value_or(0.0)), float(dy.value_or(0.0))};
    if (sets_transform(box, ctx)) {
        VL_TRY(out.transform, line_transform(span, ctx));
    }
    return {};
}

// The position overrides of the spans among `children` (made for layout), in document order:
// all that the scene's children have beyond the layout's. Tells whether any span has one.
base::Result<bool> span_overrides(const std::vector<scene::TextChild>& children, LinesAbove above, EvalCtx& ctx,
                                  std::vector<SpanOverride>& out) {
    bool any = false;
    for (const scene::TextChild& child : children) {
        const bool is_line = std::holds_alternative<scene::TextGroup>(child);
        const uint64_t id = is_line ? std::get<scene::TextGroup>(child).id : std::get<scene::TextSpan>(child).id;
        VL_TRY(const nodes::Node* node, ctx.node(NodeId{uint32_t(id)}));
        // A child listed here but whose parent link names another node walks up that link.
        const bool follows = node->parent == above.parent;
        if (is_line) {
            const nodes::NodeBox& box = *line_or_span_box(node->kind);
            const bool sets = set_at(box.position.x, ctx) || set_at(box.position.y, ctx) || sets_transform(box, ctx);
            VL_DESCEND(ctx, node->id);
            VL_TRY(const bool inside, span_overrides(std::get<scene::TextGroup>(child).children,
                                                     LinesAbove{node->id, !follows || above.sets_any || sets}, ctx,
                                                     out));
            any = any || inside;
            continue;
        }
        SpanOverride& o = out.emplace_back();
        if (follows && !above.sets_any) {
            VL_CHECK(own_overrides(*node, ctx, o));
        } else {
            VL_CHECK(eval_span_overrides(*node, ctx, o));
        }
        any = any || o.offset || o.transform;
    }
    return any;
}

std::size_t count_spans(const std::vector<scene::TextChild>& children) {
    std::size_t n = 0;
    for (const scene::TextChild& child : children) {
        if (const auto* line = std::get_if<scene::TextGroup>(&child)) n += count_spans(line->children);
        else ++n;
    }
    return n;
}

void apply_overrides(std::vector<scene::TextChild>& children, const std::vector<SpanOverride>& overrides,
                     std::size_t& next) {
    for (scene::TextChild& child : children) {
        if (auto* line = std::get_if<scene::TextGroup>(&child)) {
            apply_overrides(line->children, overrides, next);
            continue;
        }
        auto& span = std::get<scene::TextSpan>(child);
        span.override_offset = overrides[next].offset;
        span.override_transform = overrides[next].transform;
        ++next;
    }
}

}  // namespace

base::Result<scene::TextStyle> eval_text_style(const nodes::Node& node, EvalCtx& ctx) {
    scene::TextStyle out;
    VL_CHECK(eval_style_of(node, ctx, nullptr, nullptr, out));
    return out;
}

base::Result<scene::DecorationOverrides> eval_decorations(const nodes::DecorationStyle& underline,
                                                          const nodes::DecorationStyle& strike, EvalCtx& ctx) {
    scene::DecorationOverrides out;
    // Most nodes set no decoration at all.
    if (!underline.color && !underline.width && !underline.offset && !strike.color && !strike.width && !strike.offset)
        return out;
    VL_CHECK(eval_decoration(underline, ctx, out.underline_color, out.underline_width, out.underline_offset));
    VL_CHECK(eval_decoration(strike, ctx, out.strike_color, out.strike_width, out.strike_offset));
    return out;
}

base::Result<scene::TextChild> eval_as_text_child(const nodes::Node& node, EvalCtx& ctx, TextChildMode mode) {
    std::vector<scene::TextChild> one;
    VL_CHECK(eval_child_into(node, ctx, mode, nullptr, one));
    return std::move(one.front());
}

base::Result<std::vector<scene::TextChild>> eval_text_children(std::span<const NodeId> ids, EvalCtx& ctx,
                                                               TextChildMode mode) {
    std::vector<scene::TextChild> out;
    VL_CHECK(eval_children_into(ids, ctx, mode, nullptr, out));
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
    if (const auto* e = set_at(text.wrap, ctx)) {
        VL_TRY(t.wrap, eval(*e, ctx));
    }
    t.text_align = text.text_align.value_or(scene::TextAlign::Left);
    uint16_t reentered = 0;
    VL_CHECK(eval_style_of(node, ctx, nullptr, &reentered, t.text_style));
    t.sh_language = text.sh_language;
    t.sh_theme = text.sh_theme;
    // A text laid out in this frame for measuring (outside any guarded evaluation, as this one
    // is) has its children already evaluated: they differ from the scene's by the overrides only,
    // and every error but an override's would have ended that evaluation.
    if (ctx.stable()) {
        if (std::shared_ptr<const layout::LaidOutText> laid = ctx.laid_out_text(node.id)) {
            std::vector<SpanOverride> overrides;
            overrides.reserve(count_spans(laid->children));
            VL_TRY(const bool any, span_overrides(laid->children, LinesAbove{node.id, false}, ctx, overrides));
            // The text's own evaluation is the last common use of its layout in the frame: the
            // children move into the scene node unless someone else still holds them (a later
            // query lays the text out again).
            laid = ctx.take_laid_out_text(node.id);
            if (laid.use_count() == 1) t.children = std::move(const_cast<layout::LaidOutText&>(*laid).children);
            else t.children = laid->children;
            std::size_t next = 0;
            if (any) apply_overrides(t.children, overrides, next);
            return out;
        }
    }
    const ParentStyle style{node.id, &t.text_style, reentered};
    VL_CHECK(eval_children_into(text.children, ctx, TextChildMode::Scene, &style, t.children));
    return out;
}

}  // namespace engine::eval
