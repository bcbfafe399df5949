#pragma once
// SVG images on the raster renderer: a drawing whole or one of its layer views, a drawing
// magnified far beyond what shows drawn through a window of that part, and one whose box reaches
// beyond cairo's coordinate range drawn in the part that shows. Internal to the renderers; cairo
// and librsvg stay forward-declared.

#include <functional>
#include <memory>
#include <string_view>

#include "renderer_raster/render/draw.h"

typedef struct _cairo_matrix cairo_matrix_t;

namespace renderer_core::image_cache {
struct CachedImage;
class SvgTree;
struct SvgWindow;
}  // namespace renderer_core::image_cache

namespace renderer_raster::render {

// The drawing cut to a window of its own units, parsed anew: null when it cannot be had.
using SvgWindowParser = std::function<std::unique_ptr<renderer_core::image_cache::SvgTree>(
    const renderer_core::image_cache::SvgWindow&)>;

// Draws an SVG document of the given intrinsic size with the placement. A drawing magnified far beyond the part the canvas shows is drawn from the
// window `window` parses (when given), since librsvg sizes its layers by the whole viewport.
void render_svg_tree(cairo_t* cr, const renderer_core::image_cache::SvgTree& tree, float svg_width, float svg_height,
                     const ImagePlacement& placement, const AffineTransform& t, float opacity,
                     const SvgWindowParser& window = {});

// Draws the w × h drawing of `tree` under `m`, as render_svg_tree draws it opaque.
void draw_svg_under(cairo_t* cr, const renderer_core::image_cache::SvgTree& tree, double w, double h, const cairo_matrix_t& m,
                    const SvgWindowParser& window = {});

// Whether all the w × h drawing of `tree` inks (and its box) lies, under `m`, within the reach
// of cairo's fixed-point coordinates, so that librsvg can draw it straight. Takes the drawing's
// lock.
bool svg_within_reach(const renderer_core::image_cache::SvgTree& tree, double w, double h, const cairo_matrix_t& m);

// Draws a cached SVG image (nothing for any other kind) with the placement.
void draw_svg_image(cairo_t* cr, const renderer_core::image_cache::CachedImage& image,
                    const ImagePlacement& placement, const AffineTransform& t, float opacity);

// Draws the layer view of `label` of the SVG at `path` with the placement of the whole image;
// nothing when the view cannot be had.
void draw_svg_layer_view(cairo_t* cr, std::string_view path, std::string_view label, const ImagePlacement& placement,
                         const AffineTransform& t, float opacity);

}  // namespace renderer_raster::render
