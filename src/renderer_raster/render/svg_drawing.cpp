// SVG images: whole drawings and layer views, drawn by librsvg on a context of its own, and
// magnified drawings through a window of the part that shows.

#include "renderer_raster/render/svg_drawing.h"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_raster/render/cairo_util.h"

namespace renderer_raster::render {

namespace image_cache = renderer_core::image_cache;
using image_cache::SvgTree;
using image_cache::SvgWindow;

namespace {

// Drawings whose viewport covers fewer device pixels than this are drawn whole.
constexpr double kWindowMinPixels = double(1 << 20);
// ... and so are those whose viewport covers at most this many times what the canvas shows.
constexpr double kWindowMinRatio = 4.0;

void render_document(cairo_t* cr, RsvgHandle* handle, const RsvgRectangle& viewport) {
    GError* error = nullptr;
    if (!rsvg_handle_render_document(handle, cr, &viewport, &error) && error != nullptr) g_error_free(error);
}

// The part of the drawing (in its own units) that can reach the pixels `own` draws to, with a
// margin of two pixels for antialiasing, within the drawing's box; none when the whole drawing
// is about as cheap to draw.
std::optional<SvgWindow> visible_window(cairo_t* own, double w, double h) {
    cairo_matrix_t m;
    cairo_get_matrix(own, &m);
    // librsvg sizes its layers by the viewport's sides mapped without regard to turns, so a
    // turned drawing's layers would cover a different part in a window: it is drawn whole.
    if (m.xy != 0 || m.yx != 0) return std::nullopt;
    double whole = std::fabs(m.xx * m.yy) * w * h;
    if (!(whole > kWindowMinPixels)) return std::nullopt;
    cairo_save(own);
    cairo_identity_matrix(own);
    double dx0, dy0, dx1, dy1;
    cairo_clip_extents(own, &dx0, &dy0, &dx1, &dy1);
    cairo_restore(own);
    double shown = (dx1 - dx0 + 4) * (dy1 - dy0 + 4);
    if (!(whole > kWindowMinRatio * shown)) return std::nullopt;
    cairo_matrix_t inv = m;
    if (cairo_matrix_invert(&inv) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (double cx : {dx0 - 2, dx1 + 2}) {
        for (double cy : {dy0 - 2, dy1 + 2}) {
            double ux = cx, uy = cy;
            cairo_matrix_transform_point(&inv, &ux, &uy);
            x0 = std::min(x0, ux), x1 = std::max(x1, ux), y0 = std::min(y0, uy), y1 = std::max(y1, uy);
        }
    }
    // librsvg's layers reach no further than the drawing's own box, drawn whole: neither do they
    // in the window. When none of the box shows, a window of about a pixel at its corner (not
    // shown either) leaves only what lies outside the box, as drawn whole.
    x0 = std::max(x0, 0.0), y0 = std::max(y0, 0.0), x1 = std::min(x1, w), y1 = std::min(y1, h);
    if (!(x1 > x0) || !(y1 > y0)) {
        return SvgWindow{w, h, 0, 0, std::min(std::fabs(inv.xx), w), std::min(std::fabs(inv.yy), h)};
    }
    return SvgWindow{w, h, x0, y0, x1 - x0, y1 - y0};
}

// librsvg draws with save/restore and groups of its own; it gets a context of its own so that
// a failure inside it can never leave ours unbalanced or in an error state.
void draw_svg_own_context(cairo_surface_t* target, RsvgHandle* handle, float svg_width, float svg_height,
                          const AffineTransform& t, const SvgWindowParser& window) {
    ContextPtr own(cairo_create(target));
    if (cairo_status(own.get()) != CAIRO_STATUS_SUCCESS) return;
    set_matrix(own.get(), t);
    if (window) {
        if (std::optional<SvgWindow> part = visible_window(own.get(), svg_width, svg_height)) {
            if (std::unique_ptr<SvgTree> cut = window(*part)) {
                SvgTree::Lock lock = cut->lock();
                // The window's document stretches the window over the whole viewport.
                cairo_translate(own.get(), part->x, part->y);
                cairo_scale(own.get(), part->width / svg_width, part->height / svg_height);
                render_document(own.get(), lock.handle(), RsvgRectangle{0, 0, svg_width, svg_height});
                return;
            }
        }
    }
    render_document(own.get(), handle, RsvgRectangle{0, 0, svg_width, svg_height});
}

void draw_svg(cairo_t* cr, RsvgHandle* handle, float svg_width, float svg_height, const AffineTransform& t,
              const SvgWindowParser& window) {
    if (!matrix_usable(t)) return;
    // A clip of whole pixels is the extent of the surface drawn into, which a fresh context
    // keeps too. Any other clip (an anti-aliased one) cannot be handed over: the drawing then
    // goes to a layer of the clip's extent that is painted through the clip.
    cairo_rectangle_list_t* rects = cairo_copy_clip_rectangle_list(cr);
    bool whole_pixels = rects->status == CAIRO_STATUS_SUCCESS;
    cairo_rectangle_list_destroy(rects);
    if (whole_pixels) {
        draw_svg_own_context(cairo_get_group_target(cr), handle, svg_width, svg_height, t, window);
        return;
    }
    cairo_save(cr);
    cairo_push_group(cr);
    draw_svg_own_context(cairo_get_group_target(cr), handle, svg_width, svg_height, t, window);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace

void render_svg_tree(cairo_t* cr, RsvgHandle* handle, float svg_width, float svg_height,
                     const ImagePlacement& placement, const AffineTransform& t, float opacity,
                     const SvgWindowParser& window) {
    if (handle == nullptr || !(svg_width > 0.0f) || !(svg_height > 0.0f)) return;
    AffineTransform image_to_node = placement_transform(placement);
    if (std::fabs(opacity - 1.0f) < kOpaqueEpsilon) {
        draw_svg(cr, handle, svg_width, svg_height, image_to_node.concat(t), window);
        return;
    }
    draw_translucent(cr, placement, t, opacity, [&](cairo_t* icr) {
        draw_svg(icr, handle, svg_width, svg_height, image_to_node, window);
        return true;
    });
}

void draw_svg_image(cairo_t* cr, const image_cache::CachedImage& image, const ImagePlacement& placement,
                    const AffineTransform& t, float opacity) {
    const auto* svg = std::get_if<image_cache::Svg>(&image.content);
    if (svg == nullptr || !svg->tree) return;
    auto lock = svg->tree->lock();
    // Only layers grow with the viewport: a drawing without them is drawn whole, with no window
    // to parse.
    SvgWindowParser window;
    if (svg->draws_layers) {
        window = [&](const image_cache::SvgWindow& w) -> std::unique_ptr<image_cache::SvgTree> {
            auto cut = image_cache::parse_svg_window(svg->source, svg->tree->fonts(), w);
            return cut ? std::move(cut->tree) : nullptr;
        };
    }
    render_svg_tree(cr, lock.handle(), image.size.width, image.size.height, placement, t, opacity, window);
}

void draw_svg_layer_view(cairo_t* cr, std::string_view path, std::string_view label, const ImagePlacement& placement,
                         const AffineTransform& t, float opacity) {
    auto view = image_cache::load_svg_layer(path, label);
    if (view) draw_svg_image(cr, *view, placement, t, opacity);
}

}  // namespace renderer_raster::render
