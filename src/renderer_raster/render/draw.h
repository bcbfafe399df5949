#pragma once
// Drawing primitives of the raster renderer: the colour rules, shape painting and the raster
// image drawer (SVG images are in svg_drawing.h). Internal to the renderers; cairo stays
// forward-declared.

#include <cstdint>
#include <span>

#include "renderer_core/scene/scene.h"
#include "renderer_raster/render/raster_path.h"
#include "renderer_raster/render/text_walk.h"

typedef struct _cairo cairo_t;

namespace renderer_core::image_cache {
class ReducedCopies;
}  // namespace renderer_core::image_cache

namespace renderer_raster::render {

using renderer_core::color::Color;

// A colour with every component finite and within 0..1 (−0 counts as 0) as it is; any other
// colour becomes opaque black.
Color usable_color(const Color& c);

// The alpha that reaches the rasteriser: clamp(alpha × opacity, 0, 1); 0 when the product is
// infinite or NaN.
float paint_alpha(float alpha, float opacity);

// Where an image lies in its node: image pixel (u, v) lands on node point
// (offset_x + u·scale_x, offset_y + v·scale_y); width and height are the node box size.
struct ImagePlacement {
    float scale_x = 1, scale_y = 1;
    float offset_x = 0, offset_y = 0;
    float width = 0, height = 0;
};

// Fills, then strokes, one path with a node's style under the transform `t`. Whatever cannot
// be drawn (unusable transform, invisible colour, degenerate box) is skipped.
void fill_and_stroke(cairo_t* cr, const RasterPath& path, const renderer_core::scene::Style& style,
                     const AffineTransform& t, float opacity);

// Fills a path with one colour (after the usable-colour rule) at alpha
// clamp(colour alpha × opacity), with no minimum size.
void fill_solid(cairo_t* cr, const RasterPath& path, const Color& color, float opacity, const AffineTransform& t);

// A raster image as the image cache holds it: premultiplied 32-bit words (rows top to bottom,
// width × height × 4 bytes) and the reduced copies made of them.
struct RasterPixels {
    std::span<const uint8_t> pixels;
    uint32_t width = 0, height = 0;
    const renderer_core::image_cache::ReducedCopies& reduced;
};

// Draws raster pixels. Opaque images are drawn in one bilinear step; translucent ones through a
// box-sized intermediate. An image drawn far below its size is sampled from a reduced copy.
void render_raster_pixmap(cairo_t* cr, const RasterPixels& image, const ImagePlacement& placement,
                          const AffineTransform& t, float opacity);

// Draws sibling nodes in z order (the tree walk behind RasterRenderer::render_children).
void draw_children(cairo_t* cr, std::span<const renderer_core::scene::Node> nodes, const AffineTransform& t,
                   float opacity);

// Draws the laid-out lines of a text node under the text transform `t` (see
// RasterRenderer::render_text_lines).
void draw_text_lines(cairo_t* cr, const std::vector<renderer_core::scene::TextChild>& children,
                     std::span<const renderer_core::glyph_cache::SharedLine> lines, const AffineTransform& t,
                     float opacity, float kx, float ky, float reveal,
                     const std::optional<Highlighting>& highlighting);

// Lays out a text node, fits it into its box and draws its lines.
void draw_text_node(cairo_t* cr, const renderer_core::scene::Text& text, const AffineTransform& parent,
                    float opacity);

// Draws an image node (raster, SVG or OpenRaster, whole or by layer).
void draw_image_node(cairo_t* cr, const renderer_core::scene::Image& image, const AffineTransform& parent,
                     float opacity);

}  // namespace renderer_raster::render
