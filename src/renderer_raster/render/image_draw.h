#pragma once
// What the raster and SVG image drawers share: where an image lands, painting a surface over a
// part of it, and translucent images through an intermediate. A box that reaches beyond cairo's
// coordinate range is drawn only in the part of it that shows, placed in double precision.
// Included only by .cpp files of the renderers.

#include <cairo.h>

#include <functional>

#include "renderer_raster/render/draw.h"
#include "renderer_raster/render/view_clip.h"

namespace renderer_raster::render {

// An image whose opacity is this close to 1 is drawn in one step, without an intermediate.
inline constexpr float kOpaqueEpsilon = 9.99999997e-07f;

// The placement as a transform from image units to node units.
AffineTransform placement_transform(const ImagePlacement& p);

// Where the box (0, 0)–(w, h) of an image drawn with `image_to_node` in a node under `t` lands:
// the product of the two as 32-bit floats, or, when that puts the box beyond the range cairo is
// handed unchanged, the product in double precision.
cairo_matrix_t placed(const AffineTransform& image_to_node, const AffineTransform& t, double w, double h);

// Paints `surface` over `rect` (user units) under `m` (usable), sampled where `to_surface` maps
// user space to it (with none, the surface lies at the user-space origin), extended at its edges.
// cairo sees the rectangle with its corner as the origin, so a far rectangle keeps small numbers.
void paint_surface(cairo_t* cr, cairo_surface_t* surface, const UserBox& rect, const cairo_matrix_t& m,
                   cairo_filter_t filter, float opacity, const cairo_matrix_t* to_surface = nullptr);

// Paints an image's pixels over (0, 0)–(width, height) under `m` (usable) with bilinear
// sampling, from the image itself or a reduced copy chosen by the drawn scale. A copy larger than
// a cairo surface holds is cut to the part the clip can show; while that part is still too
// large, the next smaller copy is used. False when no copy can be had.
bool paint_pixels(cairo_t* cr, const RasterPixels& image, const cairo_matrix_t& m);

// Draws what `draw_into` draws in node units (onto a context of its own, through the matrix from
// node units to the intermediate's pixels it is handed) through an intermediate of one pixel a
// node unit over the placement box, painted under `t` at the opacity clamped to 0..1 and sampled
// without filtering. Nothing when `draw_into` returns false. Only the part of the box that shows
// is made when the whole would be too large or reaches beyond cairo's range.
void draw_translucent(cairo_t* cr, const ImagePlacement& placement, const AffineTransform& t, float opacity,
                      const std::function<bool(cairo_t*, const cairo_matrix_t&)>& draw_into);

}  // namespace renderer_raster::render
