#pragma once
// Stacking values, inherited from the nearest ancestor that sets one.

#include "base/result.h"
#include "engine/eval/eval_ctx.h"
#include "renderer_core/scene/scene.h"

namespace engine::eval {

// The node's own `z` (box kinds and paths), guarded, marked own; when absent the first ancestor
// that has one, marked inherited; 0 marked inherited when none has. A re-entered `z` gives 0
// marked own. Path commands have no `z`, and that of a tline's or tspan's box is not consulted.
// Fails with "node {} not found" for a missing parent, "parent links of node {} form a loop",
// or the error of the `z` evaluated.
base::Result<renderer_core::scene::Inheritable<double>> eval_z(EvalCtx& ctx, const nodes::Node& node);

}  // namespace engine::eval
