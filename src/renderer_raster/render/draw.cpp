#include "renderer_raster/render/draw.h"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "base/overloaded.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/image_cache/svg_judge.h"
#include "renderer_core/image_cache/svg_layers.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/view_clip.h"

namespace renderer_raster::render {

using renderer_core::image_cache::SvgTree;
using renderer_core::image_cache::SvgWindow;
using renderer_core::scene::LinearGradient;
using renderer_core::scene::Style;

namespace {

// Fills of boxes this thin in a direction are invisible and skipped before any paint is built.
constexpr float kMinFillExtent = 1.0f / 4096.0f;  // 2^-12
constexpr float kOpaqueEpsilon = 9.99999997e-07f;

bool in_unit(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

void set_source(cairo_t* cr, const Color& c, float opacity) {
    Color u = usable_color(c);
    cairo_set_source_rgba(cr, u.r, u.g, u.b, paint_alpha(u.a, opacity));
}

bool fill_visible(const renderer_core::scene::Paint& paint) {
    return std::visit(base::overloaded{[](const Color& c) { return c.a != 0.0f; },
                                       [](const LinearGradient& g) {
                                           return std::any_of(g.stops.begin(), g.stops.end(),
                                                              [](const auto& s) { return s.color.a != 0.0f; });
                                       }},
                      paint);
}

// Sets a linear gradient over the path's box as the source. False when no gradient can be
// built (a non-finite angle): the fill then paints nothing.
bool set_gradient_source(cairo_t* cr, const LinearGradient& g, const PathBounds& b, float opacity) {
    if (g.stops.size() == 1) {
        set_source(cr, g.stops[0].color, opacity);
        return true;
    }
    std::optional<GradientLine> line = gradient_line(g.angle, b.left, b.top, b.width(), b.height());
    if (!line) return false;

    PatternPtr pattern(cairo_pattern_create_linear(line->x0, line->y0, line->x1, line->y1));
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
    // Stops keep their list order: a stop placed before its predecessor is moved up to it
    // (a hard edge) rather than re-sorted, which cairo would otherwise do.
    float prev = 0.0f;
    for (const auto& stop : g.stops) {
        float pos = float(stop.offset);
        pos = std::isfinite(pos) ? std::clamp(pos, 0.0f, 1.0f) : 0.0f;
        pos = std::max(pos, prev);
        prev = pos;
        Color u = usable_color(stop.color);
        cairo_pattern_add_color_stop_rgba(pattern.get(), pos, u.r, u.g, u.b, paint_alpha(u.a, opacity));
    }
    cairo_set_source(cr, pattern.get());
    return true;
}

void stroke(cairo_t* cr, const RasterPath& path, const Style& style, const AffineTransform& t, float opacity) {
    float width = float(style.stroke_width);
    // A negative width draws nothing; a non-finite one cannot be stroked.
    if (!(width >= 0.0f) || !std::isfinite(width)) return;
    set_source(cr, style.stroke_color, opacity);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 4.0);

    std::optional<DashPattern> dash;
    if (style.dash) {
        float on = float(style.dash->first), off = float(style.dash->second), offset = float(style.dash_offset);
        if (dash_usable(on, off, offset, polygon_length(path.verbs))) dash = DashPattern{on, off, offset};
    }
    const bool dashed = dash.has_value();

    if (width == 0.0f) {
        // cairo draws nothing at width 0; the wanted result is a one-pixel hairline.
        if (dashed) {
            // The dash pattern lives in path units: stay in them, at a width of about a pixel.
            double det = std::fabs(double(t.a) * t.d - double(t.b) * t.c);
            cairo_set_line_width(cr, 1.0 / std::sqrt(det));
        } else {
            cairo_identity_matrix(cr);  // the path is already in device space
            cairo_set_line_width(cr, 1.0);
        }
    } else {
        cairo_set_line_width(cr, width);
    }
    stroke_path(cr, path, to_cairo(t), dash);
}

}  // namespace

Color usable_color(const Color& c) {
    if (in_unit(c.r) && in_unit(c.g) && in_unit(c.b) && in_unit(c.a)) return c;
    return Color{0, 0, 0, 1};
}

float paint_alpha(float alpha, float opacity) {
    float a = alpha * opacity;
    if (!std::isfinite(a)) return 0.0f;
    return std::clamp(a, 0.0f, 1.0f);
}

void fill_and_stroke(cairo_t* cr, const RasterPath& path, const Style& style, const AffineTransform& t,
                     float opacity) {
    float o = float(style.alpha) * opacity;
    bool fill = fill_visible(style.fill_color) && path.bounds.width() > kMinFillExtent &&
                path.bounds.height() > kMinFillExtent;
    bool stroked = style.stroke_color.a != 0.0f;
    if (!fill && !stroked) return;
    if (!set_matrix(cr, t)) return;

    if (fill && set_fill_path(cr, path, to_cairo(t))) {
        bool source = std::visit(base::overloaded{[&](const Color& c) {
                                                      set_source(cr, c, o);
                                                      return true;
                                                  },
                                                  [&](const LinearGradient& g) {
                                                      return set_gradient_source(cr, g, path.bounds, o);
                                                  }},
                                 style.fill_color);
        if (source) {
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
        }
    }
    if (stroked) stroke(cr, path, style, t, o);
    cairo_new_path(cr);
}

void fill_solid(cairo_t* cr, const RasterPath& path, const Color& color, float opacity, const AffineTransform& t) {
    if (!set_matrix(cr, t) || !set_fill_path(cr, path, to_cairo(t))) return;
    set_source(cr, color, opacity);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

namespace {

AffineTransform placement_transform(const ImagePlacement& p) {
    return AffineTransform{p.scale_x, 0, 0, p.scale_y, p.offset_x, p.offset_y};
}

// The intermediate of a translucent image: ceil(width) × ceil(height) of the placement,
// saturated and at least 1; none when it exceeds what a pixel map may be.
SurfacePtr make_intermediate(const ImagePlacement& p) {
    auto side = [](float v) -> uint64_t {
        float c = std::ceil(v);
        if (!(c >= 1.0f)) return 1;
        if (c >= 4294967296.0f) return 4294967295u;
        return uint64_t(c);
    };
    uint64_t w = side(p.width), h = side(p.height);
    if (!Pixmap::size_allowed(w, h)) return nullptr;
    SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h)));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return s;
}

// Paints `surface` (placed at the user-space origin, or where `to_surface` maps user space to
// it) over the rectangle (0, 0)–(w, h) under `t`.
void paint_surface(cairo_t* cr, cairo_surface_t* surface, double w, double h, const AffineTransform& t,
                   cairo_filter_t filter, float opacity, const cairo_matrix_t* to_surface = nullptr) {
    if (!set_matrix(cr, t)) return;
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    if (to_surface) cairo_pattern_set_matrix(pattern, to_surface);
    cairo_pattern_set_filter(pattern, filter);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    if (opacity >= 1.0f) {
        cairo_fill(cr);
        return;
    }
    cairo_save(cr);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
}

// Draws through a placement-sized intermediate at the given opacity, sampled without filtering.
template <class DrawInto>
void draw_translucent(cairo_t* cr, const ImagePlacement& placement, const AffineTransform& t, float opacity,
                      DrawInto draw_into) {
    float a = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
    if (a <= 0.0f || !matrix_usable(t)) return;  // nothing of it would show
    SurfacePtr inter = make_intermediate(placement);
    if (!inter) return;
    {
        ContextPtr icr(cairo_create(inter.get()));
        if (!draw_into(icr.get())) return;
    }
    cairo_surface_flush(inter.get());
    paint_surface(cr, inter.get(), cairo_image_surface_get_width(inter.get()),
                  cairo_image_surface_get_height(inter.get()), t, CAIRO_FILTER_NEAREST, a);
}

}  // namespace

namespace {

// How many times an image drawn under `t` is halved before it is sampled: the most that still
// leaves two or more pixels of the copy to each output pixel in each direction, so that the copy
// shows about what bilinear sampling of the whole image shows (with less aliasing) while costing
// what the drawn size costs. An image drawn at more than a quarter of its size is sampled itself,
// pixel for pixel.
unsigned reduction_for(const AffineTransform& t, uint32_t width, uint32_t height) {
    // Output pixels per image pixel along the image's rows and columns; the larger decides.
    const double scale = std::max(std::hypot(double(t.a), double(t.b)), std::hypot(double(t.c), double(t.d)));
    unsigned k = 0;
    while (k < 31 && scale * double(uint64_t(1) << (k + 1)) <= 0.5 &&
           std::max((width - 1) >> k, (height - 1) >> k) > 0) {
        ++k;
    }
    return k;
}

// Paints an image's pixels over (0, 0)–(width, height) under `t`, from the image itself or a
// reduced copy chosen by the drawn scale. A copy larger than a cairo surface holds is cut to the
// part the clip can show; while that part is still too large, the next smaller copy is used.
bool paint_pixels(cairo_t* cr, const RasterPixels& image, const AffineTransform& t) {
    const renderer_core::image_cache::ReducedCopies& reduced = image.reduced;
    for (unsigned k = reduction_for(t, image.width, image.height); k < 32; ++k) {
        renderer_core::image_cache::ReducedCopies::Level level{image.pixels.data(), image.width, image.height};
        if (k > 0) {
            auto made = reduced.level(image.pixels.data(), image.width, image.height, k);
            if (!made) return false;
            level = *made;
        }
        const double f = double(uint64_t(1) << k);  // image pixels per pixel of the copy
        PixelRect part{0, 0, level.width, level.height};
        if (level.width > kMaxSurfaceSide || level.height > kMaxSurfaceSide) {
            if (!set_matrix(cr, t)) return false;
            double x0, y0, x1, y1;
            cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
            // One pixel of margin each side for the filter.
            auto range = [f](double lo, double hi, uint32_t size) {
                double a = std::clamp(std::floor(lo / f) - 1, 0.0, double(size));
                double b = std::clamp(std::ceil(hi / f) + 1, 0.0, double(size));
                return std::pair{uint32_t(a), uint32_t(std::max(a, b) - a)};
            };
            std::tie(part.x, part.width) = range(x0, x1, level.width);
            std::tie(part.y, part.height) = range(y0, y1, level.height);
            if (part.width == 0 || part.height == 0) return true;  // none of it shows
            if (part.width > kMaxSurfaceSide || part.height > kMaxSurfaceSide) continue;
        }
        SurfacePtr surface = surface_over(level.pixels, level.width, part);
        if (!surface) return false;
        cairo_matrix_t to_surface;
        cairo_matrix_init(&to_surface, 1.0 / f, 0, 0, 1.0 / f, -double(part.x), -double(part.y));
        paint_surface(cr, surface.get(), image.width, image.height, t, CAIRO_FILTER_BILINEAR, 1.0f, &to_surface);
        // The context lets go of the surface, which reads pixels it does not own.
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        return true;
    }
    return false;
}

}  // namespace

void render_raster_pixmap(cairo_t* cr, const RasterPixels& image, const ImagePlacement& placement,
                          const AffineTransform& t, float opacity) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t(image.width) * image.height * 4) return;
    AffineTransform image_to_node = placement_transform(placement);
    if (std::fabs(opacity - 1.0f) < kOpaqueEpsilon) {
        AffineTransform full = image_to_node.concat(t);
        if (!matrix_usable(full)) return;
        paint_pixels(cr, image, full);
        return;
    }
    draw_translucent(cr, placement, t, opacity, [&](cairo_t* icr) {
        if (!matrix_usable(image_to_node)) return false;
        return paint_pixels(icr, image, image_to_node);
    });
}

namespace {

// Drawings whose viewport covers fewer device pixels than this are drawn whole.
constexpr double kWindowMinPixels = double(1 << 20);
// ... and so are those whose viewport covers at most this many times what the canvas shows.
constexpr double kWindowMinRatio = 4.0;

void render_document(cairo_t* cr, RsvgHandle* handle, const RsvgRectangle& viewport) {
    renderer_core::image_cache::draw_svg_document(cr, handle, {viewport.x, viewport.y, viewport.width, viewport.height},
                                                  renderer_core::image_cache::SvgTarget::Raster);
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
                render_document(own.get(), lock.handle(), RsvgRectangle{part->x, part->y, part->width, part->height});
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

}  // namespace renderer_raster::render
