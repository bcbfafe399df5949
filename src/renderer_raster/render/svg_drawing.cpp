// SVG images: whole drawings and layer views, drawn by librsvg on a context of its own, and
// magnified drawings through a window of the part that shows.

#include "renderer_raster/render/svg_drawing.h"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/image_cache/svg_judge_hook.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/image_draw.h"
#include "renderer_raster/render/view_clip.h"

namespace renderer_raster::render {

namespace image_cache = renderer_core::image_cache;
using image_cache::SvgTree;
using image_cache::SvgWindow;

namespace {

// Drawings whose viewport covers fewer device pixels than this are drawn whole.
constexpr double kWindowMinPixels = double(1 << 20);
// ... and so are those whose viewport covers at most this many times what the canvas shows.
constexpr double kWindowMinRatio = 4.0;
// librsvg hands its geometry to cairo, whose fixed-point device coordinates wrap at 2^23: a
// drawing whose box lies beyond the range drawn unchanged is drawn at a scale that keeps all it
// inks within this distance of the surface's origin.
constexpr double kFarReach = 6291456.0;  // 2^23 less a quarter

void render_document(cairo_t* cr, const SvgTree& tree, const image_cache::SvgViewport& viewport) {
    image_cache::draw_svg_document(cr, tree, viewport, image_cache::SvgTarget::Raster);
}

// The part of the drawing (in its own units) under `m` that can reach the device rectangle
// `view`, with a margin of two pixels for antialiasing, within the drawing's box. librsvg's
// layers reach no further than the drawing's own box, drawn whole: neither do they in the
// window. When none of the box shows, a window of about a pixel at its corner (not shown either)
// leaves only what lies outside the box, as drawn whole. librsvg lays the pixels of its layers
// out from the device position of the viewport's corner: the window's corner lies at the same
// fraction of a pixel as the drawing's (when not turned), so that they are laid out alike.
SvgWindow shown_window(const cairo_matrix_t& m, const DeviceBox& view, double w, double h) {
    cairo_matrix_t inv = m;
    cairo_matrix_invert(&inv);
    auto aligned = [](double at, double origin) {
        double phase = origin - std::floor(origin);
        return std::isfinite(phase) ? std::floor(at - phase) + phase : at;
    };
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (double cx : {aligned(view.left - 2, m.x0), view.right + 2}) {
        for (double cy : {aligned(view.top - 2, m.y0), view.bottom + 2}) {
            double ux = cx, uy = cy;
            cairo_matrix_transform_point(&inv, &ux, &uy);
            x0 = std::min(x0, ux), x1 = std::max(x1, ux), y0 = std::min(y0, uy), y1 = std::max(y1, uy);
        }
    }
    x0 = std::max(x0, 0.0), y0 = std::max(y0, 0.0), x1 = std::min(x1, w), y1 = std::min(y1, h);
    if (!(x1 > x0) || !(y1 > y0)) {
        return SvgWindow{w, h, 0, 0, std::min(std::hypot(inv.xx, inv.yx), w), std::min(std::hypot(inv.xy, inv.yy), h)};
    }
    return SvgWindow{w, h, x0, y0, x1 - x0, y1 - y0};
}

// The window a drawing drawn on `own` under `m` is drawn through: none when the whole drawing is
// about as cheap to draw.
std::optional<SvgWindow> visible_window(cairo_t* own, const cairo_matrix_t& m, double w, double h) {
    // librsvg sizes its layers by the viewport's sides mapped without regard to turns, so a
    // turned drawing's layers would cover a different part in a window: it is drawn whole.
    if (m.xy != 0 || m.yx != 0) return std::nullopt;
    double whole = std::fabs(m.xx * m.yy) * w * h;
    if (!(whole > kWindowMinPixels)) return std::nullopt;
    DeviceBox view = device_view(own);
    double shown = (view.right - view.left + 4) * (view.bottom - view.top + 4);
    if (!(whole > kWindowMinRatio * shown)) return std::nullopt;
    return shown_window(m, view, w, h);
}

// Draws the drawing on `cr` under `m`: through the window `part` when one is given and can be
// had, whole otherwise.
void draw_through(cairo_t* cr, const SvgTree& tree, double w, double h, const cairo_matrix_t& m,
                  const std::optional<SvgWindow>& part, const SvgWindowParser& window) {
    cairo_set_matrix(cr, &m);
    if (part && window) {
        if (std::unique_ptr<SvgTree> cut = window(*part)) {
            // The window's document stretches the window over the whole viewport.
            cairo_translate(cr, part->x, part->y);
            cairo_scale(cr, part->width / w, part->height / h);
            render_document(cr, *cut, {0, 0, w, h});
            return;
        }
    }
    render_document(cr, tree, {0, 0, w, h});
}

// What the drawing inks, in its own units, together with its box.
UserBox inked(const SvgTree& tree, double w, double h) {
    UserBox box{0, 0, w, h};
    RsvgRectangle viewport{0, 0, w, h}, ink{}, logical{};
    GError* error = nullptr;
    SvgTree::Lock lock = tree.lock();
    if (!rsvg_handle_get_geometry_for_layer(lock.handle(), nullptr, &viewport, &ink, &logical, &error)) {
        if (error != nullptr) g_error_free(error);
        return box;
    }
    if (!std::isfinite(ink.x) || !std::isfinite(ink.y) || !std::isfinite(ink.width) || !std::isfinite(ink.height)) {
        return box;
    }
    return {std::min(box.left, ink.x), std::min(box.top, ink.y), std::max(box.right, ink.x + ink.width),
            std::max(box.bottom, ink.y + ink.height)};
}

// The farthest any corner of `b` lies from the origin under `m`, along either axis.
double reach(const cairo_matrix_t& m, const UserBox& b) {
    double far = 0;
    for (double x : {b.left, b.right}) {
        for (double y : {b.top, b.bottom}) {
            double dx = x, dy = y;
            cairo_matrix_transform_point(&m, &dx, &dy);
            far = std::max({far, std::fabs(dx), std::fabs(dy)});
        }
    }
    return far;
}

// A drawing whose box reaches beyond the range cairo is handed unchanged: only the part of its
// box that shows is drawn, through a window. When all the drawing inks stays within reach of
// the device origin and the drawing is not turned, straight onto `own`; otherwise into an
// intermediate aligned with the drawing, at the largest scale up to the drawn one that keeps
// its ink within reach, then painted over that part.
void draw_far(cairo_t* own, const SvgTree& tree, double w, double h, const cairo_matrix_t& m,
              const SvgWindowParser& window) {
    if (!visible_part(own, m, w, h)) return;
    const DeviceBox view = device_view(own);
    const SvgWindow part = shown_window(m, view, w, h);
    const UserBox ink = inked(tree, w, h);
    const bool turned = m.xy != 0 || m.yx != 0;
    if (!turned && reach(m, ink) <= kFarReach) {
        draw_through(own, tree, w, h, m, part, window);
        return;
    }
    // Intermediate pixels per drawing unit, along the drawing's axes; the intermediate's origin
    // is the window's corner, less a pixel.
    double sx = std::hypot(m.xx, m.yx), sy = std::hypot(m.xy, m.yy);
    cairo_matrix_t to_inter;
    cairo_matrix_init(&to_inter, sx, 0, 0, sy, -part.x * sx, -part.y * sy);
    const double k = std::min(1.0, kFarReach / reach(to_inter, ink));
    sx *= k, sy *= k;
    cairo_matrix_init(&to_inter, sx, 0, 0, sy, 1 - part.x * sx, 1 - part.y * sy);
    const double iw = std::ceil(part.width * sx) + 2, ih = std::ceil(part.height * sy) + 2;
    if (!(iw <= kMaxSurfaceSide && ih <= kMaxSurfaceSide) || !Pixmap::size_allowed(uint64_t(iw), uint64_t(ih))) return;
    SurfacePtr inter(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(iw), int(ih)));
    if (cairo_surface_status(inter.get()) != CAIRO_STATUS_SUCCESS) return;
    {
        ContextPtr icr(cairo_create(inter.get()));
        if (cairo_status(icr.get()) != CAIRO_STATUS_SUCCESS) return;
        // The window covers the whole intermediate, which may be a few pixels only.
        const DeviceBox all{0, 0, iw, ih};
        draw_through(icr.get(), tree, w, h, to_inter, shown_window(to_inter, all, w, h), window);
    }
    cairo_surface_flush(inter.get());
    const UserBox shown{part.x, part.y, part.x + part.width, part.y + part.height};
    paint_surface(own, inter.get(), shown, m, CAIRO_FILTER_BILINEAR, 1.0f, &to_inter);
}

// librsvg draws with save/restore and groups of its own; it gets a context of its own so that
// a failure inside it can never leave ours unbalanced or in an error state.
void draw_svg_own_context(cairo_surface_t* target, const SvgTree& tree, double w, double h, const cairo_matrix_t& m,
                          const SvgWindowParser& window) {
    ContextPtr own(cairo_create(target));
    if (cairo_status(own.get()) != CAIRO_STATUS_SUCCESS) return;
    if (!box_representable(m, w, h)) {
        draw_far(own.get(), tree, w, h, m, window);
        return;
    }
    std::optional<SvgWindow> part;
    if (window) part = visible_window(own.get(), m, w, h);
    draw_through(own.get(), tree, w, h, m, part, window);
}

void draw_svg(cairo_t* cr, const SvgTree& tree, double w, double h, const cairo_matrix_t& m,
              const SvgWindowParser& window) {
    if (!matrix_usable(m)) return;
    // A clip of whole pixels is the extent of the surface drawn into, which a fresh context
    // keeps too. Any other clip (an anti-aliased one) cannot be handed over: the drawing then
    // goes to a layer of the clip's extent that is painted through the clip.
    cairo_rectangle_list_t* rects = cairo_copy_clip_rectangle_list(cr);
    bool whole_pixels = rects->status == CAIRO_STATUS_SUCCESS;
    cairo_rectangle_list_destroy(rects);
    if (whole_pixels) {
        draw_svg_own_context(cairo_get_group_target(cr), tree, w, h, m, window);
        return;
    }
    cairo_save(cr);
    cairo_push_group(cr);
    draw_svg_own_context(cairo_get_group_target(cr), tree, w, h, m, window);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace

void render_svg_tree(cairo_t* cr, const SvgTree& tree, float svg_width, float svg_height,
                     const ImagePlacement& placement, const AffineTransform& t, float opacity,
                     const SvgWindowParser& window) {
    if (!(svg_width > 0.0f) || !(svg_height > 0.0f)) return;
    AffineTransform image_to_node = placement_transform(placement);
    if (std::fabs(opacity - 1.0f) < kOpaqueEpsilon) {
        if (!matrix_usable(image_to_node.concat(t))) return;
        draw_svg(cr, tree, svg_width, svg_height, placed(image_to_node, t, svg_width, svg_height), window);
        return;
    }
    draw_translucent(cr, placement, t, opacity, [&](cairo_t* icr, const cairo_matrix_t& to_cells) {
        cairo_matrix_t node = to_cairo(image_to_node), m;
        cairo_matrix_multiply(&m, &node, &to_cells);
        draw_svg(icr, tree, svg_width, svg_height, m, window);
        return true;
    });
}

void draw_svg_under(cairo_t* cr, const SvgTree& tree, double w, double h, const cairo_matrix_t& m,
                    const SvgWindowParser& window) {
    draw_svg(cr, tree, w, h, m, window);
}

bool svg_within_reach(const SvgTree& tree, double w, double h, const cairo_matrix_t& m) {
    return reach(m, inked(tree, w, h)) <= kFarReach;
}

void draw_svg_image(cairo_t* cr, const image_cache::CachedImage& image, const ImagePlacement& placement,
                    const AffineTransform& t, float opacity) {
    const auto* svg = std::get_if<image_cache::Svg>(&image.content);
    if (svg == nullptr || !svg->tree) return;
    // Only layers grow with the viewport: a drawing without them is drawn whole, with no window
    // to parse.
    SvgWindowParser window;
    if (svg->draws_layers) {
        window = [&](const image_cache::SvgWindow& w) -> std::unique_ptr<image_cache::SvgTree> {
            auto cut = image_cache::parse_svg_window(svg->source, svg->tree->fonts(), w);
            return cut ? std::move(cut->tree) : nullptr;
        };
    }
    render_svg_tree(cr, *svg->tree, image.size.width, image.size.height, placement, t, opacity, window);
}

void draw_svg_layer_view(cairo_t* cr, std::string_view path, std::string_view label, const ImagePlacement& placement,
                         const AffineTransform& t, float opacity) {
    auto view = image_cache::load_svg_layer(path, label);
    if (view) draw_svg_image(cr, *view, placement, t, opacity);
}

}  // namespace renderer_raster::render
