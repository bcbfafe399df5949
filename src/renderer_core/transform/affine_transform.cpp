/*
 * Folds two affine maps into one matrix; this map's translation passes through the other's linear
 * part before the other's offset is added.
 */
#include "renderer_core/transform/affine_transform.h"

namespace renderer_core::transform {

// other × this, in 32-bit floats.
AffineTransform AffineTransform::concat(const AffineTransform& o) const {
    return {o.a * a + o.c * b,
            o.b * a + o.d * b,
            o.a * c + o.c * d,
            o.b * c + o.d * d,
            o.a * e + o.c * f + o.e,
            o.b * e + o.d * f + o.f};
}

}  // namespace renderer_core::transform
