#pragma once
// Reading optional node attributes (AttrExpr). Which of the two reads an attribute gets is part
// of the behaviour:
//   guarded (eval_or)  absent: the reader's default; an expression already under guarded
//                      evaluation further up (a cycle through the layout operators): 0, not the
//                      default; otherwise its value, the guard released on success and error
//   direct             the expression evaluated with no guard (present() + eval())
// An attribute whose keyframes have no value at the frame (an empty map, or only holds up to
// the frame) reads as absent.

#include <type_traits>

#include "base/result.h"
#include "engine/eval/eval_ctx.h"
#include "engine/eval/expr_eval.h"
#include "engine/nodes/attr_expr.h"

namespace engine::eval {

// The attribute's expression, or nullptr when the document does not give it.
template <class T>
const values::Expr<T>* given(const nodes::AttrExpr<T>& a) {
    return a.get();
}

// The attribute's expression when it has a value at the context's frame, else nullptr.
template <class T>
const values::Expr<T>* present(const nodes::AttrExpr<T>& a, const EvalCtx& ctx) {
    const values::Expr<T>* e = given(a);
    if (e == nullptr) return nullptr;
    if (const auto* av = std::get_if<avalue::AnimatedValue<T>>(&e->form)) {
        // A map that starts with a keyframe has a value at every frame; only an empty one, or
        // one that starts with a hold, needs the lookup.
        if (av->values.empty()) return nullptr;
        if (std::holds_alternative<avalue::Hold>(av->values.front().value) &&
            av->lookup(ctx.frame_id()).left == nullptr)
            return nullptr;
    }
    return e;
}

// The guarded read of a number attribute.
template <class Fallback>
base::Result<double> eval_or_else(const nodes::AttrExpr<double>& a, EvalCtx& ctx, Fallback&& fallback) {
    const values::Expr<double>* e = present(a, ctx);
    if (e == nullptr) return fallback();
    if (!ctx.begin_eval(e)) return 0.0;
    base::Result<double> r = eval(*e, ctx);
    ctx.end_eval(e);
    return r;
}

inline base::Result<double> eval_or(const nodes::AttrExpr<double>& a, EvalCtx& ctx, double dflt) {
    return eval_or_else(a, ctx, [dflt]() -> base::Result<double> { return dflt; });
}

// Booleans, colours, paints and texts evaluate nothing else and cannot re-enter: absent gives
// the default, anything else its value.
template <class T>
    requires(!std::is_same_v<T, double>)
base::Result<T> eval_or(const nodes::AttrExpr<T>& a, EvalCtx& ctx, T dflt) {
    const values::Expr<T>* e = present(a, ctx);
    if (e == nullptr) return dflt;
    return eval(*e, ctx);
}

}  // namespace engine::eval
