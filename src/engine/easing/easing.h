#pragma once
// Easing curves: the linear fraction between two keyframes turned into the eased fraction.

#include "engine/avalue/transition.h"

namespace engine::easing {

// The eased fraction for the linear fraction t, per the transition of the later keyframe:
//   Linear                  t unchanged, not clamped
//   In, Out, InOut, OutBack cubic Bézier timing curves from (0, 0) to (1, 1): t ≤ 0 gives 0,
//                           t ≥ 1 gives 1; OutBack rises above 1 before settling (≈1.087 at 0.5)
//   Step                    0 below t = 1, then 1: the previous value holds until the keyframe
// Pure, no allocation; at most 8 Newton and 30 bisection steps.
double remap(avalue::Transition tr, double t);

}  // namespace engine::easing
