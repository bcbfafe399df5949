#pragma once
// Evaluating attribute expressions at the context's frame: constants, number operators (which
// reach into layout, coordinate mapping and path measurement) and keyframed values. Only number
// expressions can fail through their operators; every evaluation returns value-or-error so that
// callers treat all types alike. Errors pass unchanged through nested operators and keyframes.

#include <utility>

#include "base/result.h"
#include "engine/eval/eval_ctx.h"
#include "engine/values/expr.h"

namespace engine::eval {

using values::Color;
using values::Paint;
using values::Text;

base::Result<double> eval(const values::Expr<double>& e, EvalCtx& ctx);
base::Result<bool> eval(const values::Expr<bool>& e, EvalCtx& ctx);
base::Result<Color> eval(const values::Expr<Color>& e, EvalCtx& ctx);
base::Result<Paint> eval(const values::Expr<Paint>& e, EvalCtx& ctx);
base::Result<Text> eval(const values::Expr<Text>& e, EvalCtx& ctx);  // shares the string

// The number operators:
//   + - *        plain arithmetic
//   /            0 when |b| < 1e-6, else a ÷ b (a NaN divisor gives NaN)
//   norm         a ÷ √(a² + b²), 0 when a² + b² < 1e-4
//   max          the larger; a NaN operand yields the other
//   auto_w/h     the scene id: the scene's width/height (guarded, default 0); else the node's
//                natural size
//   auto_x/y     the scene id: 0; else the position the node's parent layout gives it
//   path_len     the path's length; path_x/y the point at fraction t of it
//   map_x/y      a point mapped from one node's coordinate space into another's
// Operands are evaluated in order and the first error is returned at once.
base::Result<double> eval(const values::FloatCall& call, EvalCtx& ctx);
// a, then b.
base::Result<std::pair<double, double>> eval(const values::FloatParamsPair& p, EvalCtx& ctx);
// The gradient: a copy of its stops and angle. Cannot fail.
Paint eval(const values::PaintCall& call);

// A keyframed value at the context's frame. Opens the TRACE span "av.eval" (target
// `engine::avalue`) and logs one of "exact keyframe", "holding (no right keyframe)",
// "sharp or hold, no interpolation" or "interpolating" when it finds a left keyframe. Before the
// first keyframe its value applies, after the last the last value holds; a hold freezes the
// value reached before it. A map with no keyframe value at the frame (empty, or only holds up
// to it) fails with "no keyframe value at FrameId(n)"; attribute reads treat such an attribute
// as absent instead (attr_read.h).
template <class T>
base::Result<T> eval(const avalue::AnimatedValue<T>& av, EvalCtx& ctx);

}  // namespace engine::eval
