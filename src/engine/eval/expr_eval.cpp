/*
 * Turns an expression into its value at the context's frame by dispatching on its form: a constant
 * is returned, a keyframed value goes through lookup and interpolation, and an operator call
 * evaluates its operands first. The functions recurse into one another, since operands and
 * keyframe values are expressions themselves, and number operators also reach into layout, paths
 * and coordinate mapping. Number calls and keyframed values each take one depth step in the shared
 * context, which is what ends a runaway recursion. The first error leaves through every level
 * unchanged.
 */
#include "engine/eval/expr_eval.h"

#include <cmath>
#include <optional>

#include "base/log.h"
#include "base/overloaded.h"
#include "engine/document/animation_def.h"
#include "engine/easing/easing.h"
#include "engine/eval/attr_read.h"
#include "engine/eval/node_transform.h"
#include "engine/layout/layout.h"
#include "engine/paths/paths.h"
#include "engine/values/interpolate.h"

namespace engine::eval {

namespace {

constexpr std::string_view kTarget = "engine::avalue";

template <class T>
base::Result<T> eval_expr(const values::Expr<T>& e, EvalCtx& ctx) {
    // The generic arm takes whatever call type T has, because the two exact arms win for constants
    // and keyframed values. Paint calls are evaluated without the context, as a gradient's
    // parameters are already finished values.
    return std::visit(base::overloaded{
                          [](const values::Const<T>& c) -> base::Result<T> { return c.value; },
                          [&](const avalue::AnimatedValue<T>& av) -> base::Result<T> { return eval(av, ctx); },
                          [&](const auto& call) -> base::Result<T> {
                              if constexpr (std::is_same_v<std::decay_t<decltype(call)>, values::NoCall>)
                                  return base::Error("no operator");  // never built
                              else if constexpr (std::is_same_v<T, Paint>)
                                  return eval(call);
                              else
                                  return eval(call, ctx);
                          },
                      },
                      e.form);
}

// The node a size, position or path operator names; the scene id is looked up like any other.
base::Result<const nodes::Node*> operand_node(NodeId id, EvalCtx& ctx) { return ctx.node(id); }

base::Result<double> path_coordinate(const values::CallParamsPathPoint& p, EvalCtx& ctx, bool want_y) {
    // The fraction comes first, so an error in it is returned before the path is looked at. It is
    // passed on as evaluated, with no clamping here.
    VL_TRY(const double t, eval(p.t, ctx));
    VL_TRY(const paths::Point pt, paths::point_in_path(ctx, p.node, t));
    return want_y ? pt.y : pt.x;
}

base::Result<double> mapped_coordinate(const values::CallParamsMap& p, EvalCtx& ctx, bool want_y) {
    VL_TRY(const double x, eval(p.x, ctx));
    VL_TRY(const double y, eval(p.y, ctx));
    // The mapping takes a whole point and returns a whole point, so both coordinates are evaluated
    // even though one result is dropped: an error in y also fails map_x.
    VL_TRY(const auto pt, node_transform(p.source, p.target, ctx, x, y));
    return want_y ? pt.second : pt.first;
}

base::Result<double> path_length(NodeId node, EvalCtx& ctx) {
    VL_TRY(const paths::Segments s, paths::build_segments(ctx, node));
    // Negative zero is the exact identity of floating-point addition, so the first length is added
    // without changing even its sign. A path with no segments returns it as is, and it compares
    // equal to 0.
    double total = -0.0;
    for (const paths::Seg& seg : s.segs) total += seg.arc_length();
    return total;
}

// Logging kept out of line: keyframed values nest in deep evaluations, whose frames should not
// carry the fields of events that are rarely enabled.
[[gnu::noinline]] void enter_av_span(std::optional<base::log::Span>& span) {
    // The span is built in the caller's optional, so it stays open until the caller returns rather
    // than ending with this helper. With tracing off the optional stays empty.
    if (base::log::maybe_enabled(base::log::Level::Trace) && base::log::enabled(base::log::Level::Trace, kTarget))
        span.emplace(base::log::Level::Trace, kTarget, "av.eval");
}
[[gnu::noinline]] void trace_exact(uint32_t f) { VL_TRACE(kTarget, "exact keyframe", {"frame", f}); }
[[gnu::noinline]] void trace_holding(uint32_t f, uint32_t left_f) {
    VL_TRACE(kTarget, "holding (no right keyframe)", {"frame", f}, {"left_f", left_f});
}
[[gnu::noinline]] void trace_sharp(uint32_t f) { VL_TRACE(kTarget, "sharp or hold, no interpolation", {"frame", f}); }
[[gnu::noinline]] void trace_interpolating(uint32_t f, uint32_t left_f, uint32_t right_f, double t) {
    VL_TRACE(kTarget, "interpolating", {"frame", f}, {"left_f", left_f}, {"right_f", right_f}, {"t", t});
}

}  // namespace

base::Result<double> eval(const values::Expr<double>& e, EvalCtx& ctx) { return eval_expr(e, ctx); }
base::Result<bool> eval(const values::Expr<bool>& e, EvalCtx& ctx) { return eval_expr(e, ctx); }
base::Result<Color> eval(const values::Expr<Color>& e, EvalCtx& ctx) { return eval_expr(e, ctx); }
base::Result<Paint> eval(const values::Expr<Paint>& e, EvalCtx& ctx) { return eval_expr(e, ctx); }
base::Result<Text> eval(const values::Expr<Text>& e, EvalCtx& ctx) { return eval_expr(e, ctx); }

base::Result<std::pair<double, double>> eval(const values::FloatParamsPair& p, EvalCtx& ctx) {
    VL_TRY(const double a, eval(p.a, ctx));
    VL_TRY(const double b, eval(p.b, ctx));
    return std::pair{a, b};
}

// An operator has no node id of its own, so its step is charged to the current node, and a refusal
// names the node whose step is innermost.
base::Result<double> eval(const values::FloatCall& call, EvalCtx& ctx) {
    // Operators nest and reach other nodes, whose attributes reach further: each call is one
    // step of the bounded evaluation depth.
    VL_DESCEND(ctx, ctx.current_node());
    using R = base::Result<double>;
    return std::visit(
        base::overloaded{
            [&](const values::Add& o) -> R {
                VL_TRY(const auto ab, eval(*o.params, ctx));
                return ab.first + ab.second;
            },
            [&](const values::Sub& o) -> R {
                VL_TRY(const auto ab, eval(*o.params, ctx));
                return ab.first - ab.second;
            },
            [&](const values::Mul& o) -> R {
                VL_TRY(const auto ab, eval(*o.params, ctx));
                return ab.first * ab.second;
            },
            [&](const values::Div& o) -> R {
                VL_TRY(const auto ab, eval(*o.params, ctx));
                // The quotient is cut to 0 near a zero divisor instead of growing huge: 5 ÷
                // 0.0000005 gives 0, not 10,000,000. A NaN divisor fails the comparison and so
                // reaches the division.
                return std::fabs(ab.second) < 1e-6 ? 0.0 : ab.first / ab.second;
            },
            [&](const values::Norm& o) -> R {
                VL_TRY(const auto ab, eval(*o.params, ctx));
                const double s = ab.first * ab.first + ab.second * ab.second;
                // The operands (3, 4) give s = 25 and the result 3 ÷ 5 = 0.6. The threshold is on
                // the squared length, so vectors shorter than 0.01 give 0: for (0.003, 0.004), s
                // is 0.000025.
                return s < 1e-4 ? 0.0 : ab.first / std::sqrt(s);
            },
            [&](const values::Max& o) -> R {
                VL_TRY(const auto ab, eval(*o.params, ctx));
                // With std::max, the result for a NaN would depend on which operand it is.
                return std::fmax(ab.first, ab.second);
            },
            [&](const values::AutoWidth& o) -> R {
                // The scene has no entry among the nodes, so it must be answered before the
                // lookup, which would fail. The read is guarded: a scene width written as its own
                // automatic width plus 10 finds itself open, reads 0 inside and comes to 10.
                if (o.node.is_scene()) return eval_or(ctx.scene().width, ctx, 0.0);
                VL_TRY(const nodes::Node* n, operand_node(o.node, ctx));
                return layout::auto_width(*n, ctx);
            },
            [&](const values::AutoHeight& o) -> R {
                if (o.node.is_scene()) return eval_or(ctx.scene().height, ctx, 0.0);
                VL_TRY(const nodes::Node* n, operand_node(o.node, ctx));
                return layout::auto_height(*n, ctx);
            },
            [&](const values::AutoX& o) -> R {
                if (o.node.is_scene()) return 0.0;
                VL_TRY(const nodes::Node* n, operand_node(o.node, ctx));
                return layout::auto_x(*n, ctx);
            },
            [&](const values::AutoY& o) -> R {
                if (o.node.is_scene()) return 0.0;
                VL_TRY(const nodes::Node* n, operand_node(o.node, ctx));
                return layout::auto_y(*n, ctx);
            },
            [&](const values::PathLength& o) -> R { return path_length(o.node, ctx); },
            [&](const values::PathX& o) -> R { return path_coordinate(*o.params, ctx, false); },
            [&](const values::PathY& o) -> R { return path_coordinate(*o.params, ctx, true); },
            [&](const values::MapX& o) -> R { return mapped_coordinate(*o.params, ctx, false); },
            [&](const values::MapY& o) -> R { return mapped_coordinate(*o.params, ctx, true); },
        },
        call.op);
}

Paint eval(const values::PaintCall& call) {
    return std::visit([](const values::Gradient& g) -> Paint { return *g.params; }, call.op);
}

// Decides as much as possible from the left side: the right keyframe's value is evaluated only
// when the two are blended. An error in that value therefore shows up only at frames between the
// two keyframes, or once it has become the left value.
template <class T>
base::Result<T> eval(const avalue::AnimatedValue<T>& av, EvalCtx& ctx) {
    std::optional<base::log::Span> span;
    enter_av_span(span);
    // A keyframe's value may itself be keyframed or an operator call: one more step.
    VL_DESCEND(ctx, ctx.current_node());
    const uint32_t f = ctx.frame();
    const avalue::KeyframePosition<T> pos = av.lookup(FrameId{f});
    // Attribute reads check just the outermost expression with present(), so a keyframed value
    // nested in an operand or in another keyframe can still end here.
    if (pos.left == nullptr) return base::Error::format("no keyframe value at {}", FrameId{f});
    // Before the first entry: the first keyframe's value, no event.
    if (pos.left_entry == nullptr) return eval(*pos.left, ctx);

    VL_TRY(T left, eval(*pos.left, ctx));
    const uint32_t left_f = pos.left_entry->frame.value;
    if (f == left_f) {
        trace_exact(f);
        return left;
    }
    if (pos.right == nullptr) {
        trace_holding(f, left_f);
        return left;
    }
    const auto* right_kf = std::get_if<avalue::KeyFrame<T>>(&pos.right->value);
    // The later entry decides how the gap is crossed, and a null pointer means it is a hold. Step
    // could go through remap, which gives 0 below t = 1, but returning here spares evaluating the
    // right value.
    if (right_kf == nullptr || right_kf->tr == avalue::Transition::Step) {
        trace_sharp(f);
        return left;
    }
    VL_TRY(T right, eval(right_kf->value, ctx));
    const uint32_t right_f = pos.right->frame.value;
    // The differences are unsigned, so this needs left_f < f < right_f; otherwise they would wrap
    // or divide by zero. Keyframes at 10 and 30 seen at frame 15 give 5 ÷ 20 = 0.25.
    double t = double(f - left_f) / double(right_f - left_f);
    if (right_kf->tr != avalue::Transition::Linear) t = easing::remap(right_kf->tr, t);
    trace_interpolating(f, left_f, right_f, t);
    // With OutBack, t can exceed 1, so the interpolation must accept fractions beyond the right
    // value.
    return values::interpolate(left, right, t);
}

// The template's body is visible only here, so other translation units link against these
// instantiations. A further value type needs its own line.
template base::Result<double> eval(const avalue::AnimatedValue<double>&, EvalCtx&);
template base::Result<bool> eval(const avalue::AnimatedValue<bool>&, EvalCtx&);
template base::Result<Color> eval(const avalue::AnimatedValue<Color>&, EvalCtx&);
template base::Result<Paint> eval(const avalue::AnimatedValue<Paint>&, EvalCtx&);
template base::Result<Text> eval(const avalue::AnimatedValue<Text>&, EvalCtx&);

}  // namespace engine::eval
