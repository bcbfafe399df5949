#pragma once
// Interpolation between the values of two keyframes: a is the earlier keyframe's value, b the
// later one's, t the (eased) fraction, normally 0…1 but above 1 under an overshooting ease.
// Never fails.

#include "engine/values/expr.h"

namespace engine::values {

// a + (b − a)·t in 64-bit floats.
double interpolate(double a, double b, double t);
// a, whatever t is.
bool interpolate(bool a, bool b, double t);
// a (shared, not copied), whatever t is.
Text interpolate(const Text& a, const Text& b, double t);
// Componentwise in 32-bit floats, t narrowed first; no clamping, so an overshoot may leave 0…1.
Color interpolate(const Color& a, const Color& b, double t);
// Solid–solid: the interpolated colour. Gradient–gradient with equal stop counts: a's offsets
// and angle with interpolated stop colours. Any other pair: a while t < 1, b from t = 1 on.
Paint interpolate(const Paint& a, const Paint& b, double t);

}  // namespace engine::values
