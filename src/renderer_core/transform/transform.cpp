/*
 * Turns a node's position, scale, rotation and pivot into one matrix that maps its local points
 * into the parent's target space, with the product multiplied out by hand.
 */
#include "renderer_core/transform/transform.h"

#include <cmath>

namespace renderer_core::transform {

AffineTransform positional_transform(const AffineTransform& parent, double x, double y, double scale_x,
                                     double scale_y, double rotation, float pivot_x, float pivot_y) {
    // Every input is narrowed first; the whole composition runs in 32-bit floats.
    const float sx = static_cast<float>(scale_x);
    const float sy = static_cast<float>(scale_y);
    const float theta = static_cast<float>(rotation) * static_cast<float>(kDegToRad);
    const float cs = std::cos(theta);
    const float sn = std::sin(theta);
    const float tx = static_cast<float>(x) + pivot_x;
    const float ty = static_cast<float>(y) + pivot_y;

    // T(tx, ty) × R(θ) × S(sx, sy) × T(−pivot_x, −pivot_y)
    AffineTransform local;
    // Scaling comes before rotation, so sx multiplies the whole first column and sy the second,
    // stretching along the node's own axes.
    local.a = cs * sx;
    local.b = sn * sx;
    local.c = -sn * sy;
    local.d = cs * sy;
    // The offset that lands the pivot on (tx, ty): unrotated, with x 5, pivot_x 10 and scale 2, e
    // is 15 - 20 = -5, and local 10 maps to 15.
    local.e = tx - (local.a * pivot_x + local.c * pivot_y);
    local.f = ty - (local.b * pivot_x + local.d * pivot_y);
    return local.concat(parent);
}

AffineTransform transform_node_box(const scene::NodeBox& nb, const AffineTransform& parent) {
    return positional_transform(parent, nb.x, nb.y, nb.scale_x, nb.scale_y, nb.rotation,
                                static_cast<float>(nb.pivot_x), static_cast<float>(nb.pivot_y));
}

}  // namespace renderer_core::transform
