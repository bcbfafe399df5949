/*
 * Defines the text and image node drawing calls with empty bodies, so they draw nothing.
 */
#include "renderer_raster/render/draw.h"
namespace renderer_raster::render {
void draw_text_node(cairo_t*, const renderer_core::scene::Text&, const AffineTransform&, float) {}
void draw_image_node(cairo_t*, const renderer_core::scene::Image&, const AffineTransform&, float) {}
}
