#pragma once
// The clip rectangle of a group, as both renderers read it. Plain data, no rasteriser types.

#include "renderer_core/scene/scene.h"

namespace renderer_raster::render {

// Whether a group clips at all: clipping is enabled, or its clip rectangle is other than the
// whole box.
bool group_wants_clip(const renderer_core::scene::Group& g);

// The clip rectangle in the group box's coordinates, in 32-bit arithmetic: from
// (clip_x·w, clip_y·h), clip_w·w wide and clip_h·h high. Usable when every edge is finite, the
// rectangle is not inverted and both sides are below the largest float.
struct ClipRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool usable = false;
};
ClipRect group_clip_rect(const renderer_core::scene::Group& g);

}  // namespace renderer_raster::render
