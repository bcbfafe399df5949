/*
 * Decides whether a group needs clipping at all and turns its clip fractions into edges in the
 * group box's own coordinates, flagged so that a caller can drop a rectangle it cannot draw.
 */
#include "renderer_raster/render/group_clip.h"

#include <cfloat>
#include <cmath>

namespace renderer_raster::render {

bool group_wants_clip(const renderer_core::scene::Group& g) {
    return g.clip_enabled || g.clip_x > 0 || g.clip_y > 0 || g.clip_w < 1 || g.clip_h < 1;
}

ClipRect group_clip_rect(const renderer_core::scene::Group& g) {
    float w = float(g.node_box.width), h = float(g.node_box.height);
    ClipRect c;
    c.left = float(g.clip_x) * w;
    c.top = float(g.clip_y) * h;
    c.right = c.left + float(g.clip_w) * w;
    c.bottom = c.top + float(g.clip_h) * h;
    // The sides are subtracted in double because finite edges can still be too far apart: -3e38
    // and 3e38 differ by more than a float holds.
    c.usable = std::isfinite(c.left) && std::isfinite(c.top) && std::isfinite(c.right) && std::isfinite(c.bottom) &&
               c.right >= c.left && c.bottom >= c.top && double(c.right) - c.left < FLT_MAX &&
               double(c.bottom) - c.top < FLT_MAX;
    return c;
}

}  // namespace renderer_raster::render
