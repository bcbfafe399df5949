#pragma once
// Where a draw of a drawing lands on its surface, and librsvg's draw call itself: shared by the
// process's draws and a judge's child's. Internal to the image cache.

#include <librsvg/rsvg.h>

#include <optional>

#include "renderer_core/image_cache/svg_judge_hook.h"

namespace renderer_core::image_cache {

// Pixels around what a drawing inks that its antialiasing may touch.
inline constexpr double kInkMargin = 2;

// Draws the document into `cr`, fitted to `v`. A failure may have left fonts in an error state
// that later drawings must not meet: they are discarded then.
void render_svg(RsvgHandle* handle, cairo_t* cr, const SvgViewport& v);

// The part of a draw's surface a drawing may ink: its box (the viewport), where nearly all of
// every drawing lies, joined with what the library measures it to ink beyond (`ink`, user units;
// nothing: not measured), with a margin for antialiasing, within the surface. The library's
// measure falls short of what it draws (curves taken for their chords, images and markers left
// out, anchored text stretched unevenly), so it is trusted only beyond the box, and there with a
// margin of a unit besides.
SvgPixelBox ink_box(const std::optional<RsvgRectangle>& ink, const SvgDrawSpec& s);

// The box of a draw's surface the drawing's own box (its viewport) covers under the draw's
// matrix, turned or not, with a margin for antialiasing, within the surface.
SvgPixelBox placed_box(const SvgDrawSpec& draw);

}  // namespace renderer_core::image_cache
