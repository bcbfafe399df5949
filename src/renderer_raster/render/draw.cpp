#include "renderer_raster/render/draw.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "base/overloaded.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/image_draw.h"
#include "renderer_raster/render/view_clip.h"

namespace renderer_raster::render {

using renderer_core::scene::LinearGradient;
using renderer_core::scene::Style;

namespace {

// Fills of boxes this thin in a direction are invisible and skipped before any paint is built.
constexpr float kMinFillExtent = 1.0f / 4096.0f;  // 2^-12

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

AffineTransform placement_transform(const ImagePlacement& p) {
    return AffineTransform{p.scale_x, 0, 0, p.scale_y, p.offset_x, p.offset_y};
}

cairo_matrix_t placed(const AffineTransform& image_to_node, const AffineTransform& t, double w, double h) {
    cairo_matrix_t m = to_cairo(image_to_node.concat(t));
    if (box_representable(m, w, h)) return m;
    // Far out, the product is taken in double precision.
    cairo_matrix_t node = to_cairo(image_to_node), outer = to_cairo(t);
    cairo_matrix_multiply(&m, &node, &outer);
    return m;
}

void paint_surface(cairo_t* cr, cairo_surface_t* surface, const UserBox& rect, const cairo_matrix_t& m,
                   cairo_filter_t filter, float opacity, const cairo_matrix_t* to_surface) {
    // The rectangle's corner is the origin cairo sees, so that a far one keeps small coordinates.
    cairo_matrix_t at = m, sample;
    cairo_matrix_translate(&at, rect.left, rect.top);
    if (to_surface) {
        sample = *to_surface;
    } else {
        cairo_matrix_init_identity(&sample);
    }
    cairo_matrix_translate(&sample, rect.left, rect.top);
    cairo_set_matrix(cr, &at);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, rect.right - rect.left, rect.bottom - rect.top);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_matrix(pattern, &sample);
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

namespace {

// The side of a translucent image's intermediate: ceil(v), saturated and at least 1.
uint64_t intermediate_side(float v) {
    float c = std::ceil(v);
    if (!(c >= 1.0f)) return 1;
    if (c >= 4294967296.0f) return 4294967295u;
    return uint64_t(c);
}

// The whole pixels from `lo` to `hi` of a row of `size`, with one more each side.
std::pair<uint32_t, uint32_t> pixel_range(double lo, double hi, uint32_t size) {
    double a = std::clamp(std::floor(lo) - 1, 0.0, double(size));
    double b = std::clamp(std::ceil(hi) + 1, 0.0, double(size));
    return {uint32_t(a), uint32_t(std::max(a, b) - a)};
}

}  // namespace

void draw_translucent(cairo_t* cr, const ImagePlacement& placement, const AffineTransform& t, float opacity,
                      const std::function<bool(cairo_t*, const cairo_matrix_t&)>& draw_into) {
    float a = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
    if (a <= 0.0f || !matrix_usable(t)) return;  // nothing of it would show
    const cairo_matrix_t m = to_cairo(t);
    // The intermediate covers the placement box, ceil(width) × ceil(height), one pixel a node
    // unit; only the part of it the clip shows when the whole would be too large for a pixel map
    // or reaches beyond cairo's range. That part has the same pixels as the whole would there.
    const uint64_t w = intermediate_side(placement.width), h = intermediate_side(placement.height);
    UserBox drawn{0, 0, double(w), double(h)};
    PixelRect cells{0, 0, uint32_t(w), uint32_t(h)};
    if (!Pixmap::size_allowed(w, h) || !box_representable(m, double(w), double(h))) {
        std::optional<UserBox> part = visible_part(cr, m, double(w), double(h));
        if (!part) return;
        drawn = *part;
        std::tie(cells.x, cells.width) = pixel_range(drawn.left, drawn.right, uint32_t(w));
        std::tie(cells.y, cells.height) = pixel_range(drawn.top, drawn.bottom, uint32_t(h));
        if (!Pixmap::size_allowed(cells.width, cells.height)) return;
    }
    SurfacePtr inter(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(cells.width), int(cells.height)));
    if (cairo_surface_status(inter.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_matrix_t to_cells;
    cairo_matrix_init_translate(&to_cells, -double(cells.x), -double(cells.y));
    {
        ContextPtr icr(cairo_create(inter.get()));
        if (!draw_into(icr.get(), to_cells)) return;
    }
    cairo_surface_flush(inter.get());
    paint_surface(cr, inter.get(), drawn, m, CAIRO_FILTER_NEAREST, a, &to_cells);
}

namespace {

// How many times an image drawn under `m` is halved before it is sampled: the most that still
// leaves two or more pixels of the copy to each output pixel in each direction, so that the copy
// shows about what bilinear sampling of the whole image shows (with less aliasing) while costing
// what the drawn size costs. An image drawn at more than a quarter of its size is sampled itself,
// pixel for pixel.
unsigned reduction_for(const cairo_matrix_t& m, uint32_t width, uint32_t height) {
    // Output pixels per image pixel along the image's rows and columns; the larger decides.
    const double scale = std::max(std::hypot(m.xx, m.yx), std::hypot(m.xy, m.yy));
    unsigned k = 0;
    while (k < 31 && scale * double(uint64_t(1) << (k + 1)) <= 0.5 &&
           std::max((width - 1) >> k, (height - 1) >> k) > 0) {
        ++k;
    }
    return k;
}

}  // namespace

// An image whose box reaches beyond the range cairo is handed unchanged is drawn only where the
// clip shows it.
bool paint_pixels(cairo_t* cr, const RasterPixels& image, const cairo_matrix_t& m) {
    const renderer_core::image_cache::ReducedCopies& reduced = image.reduced;
    const double w = image.width, h = image.height;
    UserBox drawn{0, 0, w, h};
    const bool far = !box_representable(m, w, h);
    std::optional<UserBox> shown;  // the part of the image the clip shows, once asked
    if (far) {
        shown = visible_part(cr, m, w, h);
        if (!shown) return true;  // none of it shows
        drawn = *shown;
    }
    for (unsigned k = reduction_for(m, image.width, image.height); k < 32; ++k) {
        renderer_core::image_cache::ReducedCopies::Level level{image.pixels.data(), image.width, image.height};
        if (k > 0) {
            auto made = reduced.level(image.pixels.data(), image.width, image.height, k);
            if (!made) return false;
            level = *made;
        }
        const double f = double(uint64_t(1) << k);  // image pixels per pixel of the copy
        PixelRect part{0, 0, level.width, level.height};
        if (far || level.width > kMaxSurfaceSide || level.height > kMaxSurfaceSide) {
            if (!shown) shown = visible_part(cr, m, w, h);
            if (!shown) return true;
            // One pixel of margin each side for the filter.
            std::tie(part.x, part.width) = pixel_range(shown->left / f, shown->right / f, level.width);
            std::tie(part.y, part.height) = pixel_range(shown->top / f, shown->bottom / f, level.height);
            if (part.width == 0 || part.height == 0) return true;  // none of it shows
            if (part.width > kMaxSurfaceSide || part.height > kMaxSurfaceSide) continue;
        }
        SurfacePtr surface = surface_over(level.pixels, level.width, part);
        if (!surface) return false;
        cairo_matrix_t to_surface;
        cairo_matrix_init(&to_surface, 1.0 / f, 0, 0, 1.0 / f, -double(part.x), -double(part.y));
        paint_surface(cr, surface.get(), drawn, m, CAIRO_FILTER_BILINEAR, 1.0f, &to_surface);
        // The context lets go of the surface, which reads pixels it does not own.
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        return true;
    }
    return false;
}

void render_raster_pixmap(cairo_t* cr, const RasterPixels& image, const ImagePlacement& placement,
                          const AffineTransform& t, float opacity) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != size_t(image.width) * image.height * 4) return;
    AffineTransform image_to_node = placement_transform(placement);
    if (std::fabs(opacity - 1.0f) < kOpaqueEpsilon) {
        if (!matrix_usable(image_to_node.concat(t))) return;
        paint_pixels(cr, image, placed(image_to_node, t, image.width, image.height));
        return;
    }
    draw_translucent(cr, placement, t, opacity, [&](cairo_t* icr, const cairo_matrix_t& to_cells) {
        if (!matrix_usable(image_to_node)) return false;
        cairo_matrix_t m;
        cairo_matrix_t node = to_cairo(image_to_node);
        cairo_matrix_multiply(&m, &node, &to_cells);
        return paint_pixels(icr, image, m);
    });
}

}  // namespace renderer_raster::render
