// Pages and the tree walk: background, cameras, groups with clips, shapes and their paint.

#include <cairo.h>

#include <cmath>

#include "base/overloaded.h"
#include "renderer_core/path_utils/path_utils.h"
#include "renderer_core/text_layout/text_layout.h"
#include "renderer_core/transform/transform.h"
#include "renderer_pdf/pdf_renderer_impl.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/group_clip.h"
#include "renderer_raster/render/view_clip.h"
#include "renderer_raster/render/z_order.h"

namespace renderer_pdf {

namespace path_utils = renderer_core::path_utils;
using renderer_core::transform::transform_node_box;
using renderer_raster::render::DashPattern;
using renderer_raster::render::set_fill_path;
using renderer_raster::render::stroke_path;
using renderer_raster::render::ClipRect;
using renderer_raster::render::kMaxGroupDepth;
using renderer_raster::render::PatternPtr;
using renderer_raster::render::verbs_to_raster_path;
using renderer_raster::render::z_order;

namespace {

constexpr float kMiterLimit = 10.0f;

cairo_matrix_t current_matrix(cairo_t* cr) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    return m;
}

void set_solid(cairo_t* cr, const Color& c, float opacity) {
    Rgb8 rgb = rgb8(c);
    cairo_set_source_rgba(cr, rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0, opacity_value(opacity));
}

// Sets the gradient over `b` as the source and returns the alpha to paint it with; nullopt when it
// has nothing to show or cannot be built. Stops that share one alpha are set opaque and that alpha
// is returned, to be painted as a constant: cairo writes a gradient whose stops carry alpha as a
// soft mask of half a dozen PDF objects per fill, and keeps an entry per object until the end.
std::optional<float> set_gradient(cairo_t* cr, const scene::LinearGradient& g, const Bounds& b, float a) {
    bool visible = false;
    bool one_alpha = true;
    for (const auto& stop : g.stops) {
        visible = visible || stop.color.a != 0.0f;
        one_alpha = one_alpha && stop.color.a == g.stops.front().color.a;
    }
    if (!visible) return std::nullopt;
    std::optional<GradientLine> line = gradient_line(g.angle, b);
    if (!line) return std::nullopt;
    float paint_alpha = one_alpha ? opacity_value(g.stops.front().color.a * a) : 1.0f;
    PatternPtr pattern(cairo_pattern_create_linear(line->x0, line->y0, line->x1, line->y1));
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
    // Stops keep their list order: cairo would sort them by offset, so a stop placed before its
    // predecessor is moved up to it instead (a hard edge).
    float previous = 0.0f;
    for (const auto& stop : g.stops) {
        float offset = std::max(gradient_offset(stop.offset), previous);
        previous = offset;
        Rgb8 rgb = rgb8(stop.color);
        cairo_pattern_add_color_stop_rgba(pattern.get(), offset, rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0,
                                          one_alpha ? 1.0 : opacity_value(stop.color.a * a));
    }
    cairo_set_source(cr, pattern.get());
    return paint_alpha;
}

RasterPath closed_rect(float left, float top, float right, float bottom) {
    using renderer_core::path_utils::PathVerb;
    return RasterPath{{PathVerb::move_to(left, top), PathVerb::line_to(right, top), PathVerb::line_to(right, bottom),
                       PathVerb::line_to(left, bottom), PathVerb::close()},
                      {left, top, right, bottom}};
}

// The camera point (cx, cy) shown at the centre (hw, hh), magnified by z.
AffineTransform camera_transform(double zoom, double cx, double cy, float hw, float hh) {
    float z = float(zoom);
    return AffineTransform{z, 0, 0, z, hw - float(cx) * z, hh - float(cy) * z};
}

void render_rect(PageSurface& surface, const scene::Rect& rect, float alpha) {
    float w = float(rect.node_box.width), h = float(rect.node_box.height);
    std::optional<RasterPath> path = renderer_raster::render::rect_node_path(w, h, rect.radius);
    if (!path) return;
    surface.push_transform(transform_node_box(rect.node_box, {}));
    fill_and_stroke(surface, *path, rect.style, {0, 0, w, h}, alpha);
    surface.pop();
}

void render_ellipse(PageSurface& surface, const scene::Ellipse& e, float alpha) {
    using renderer_core::path_utils::PathVerb;
    float w = float(e.node_box.width), h = float(e.node_box.height);
    const float k = 0.5522848f;
    float rx = w * 0.5f, ry = h * 0.5f;
    // From the right-hand point through the top, left and bottom points.
    const PathVerb verbs[] = {
        PathVerb::move_to(2 * rx, ry),
        PathVerb::cubic_to(2 * rx, ry - k * ry, rx + k * rx, 0, rx, 0),
        PathVerb::cubic_to(rx - k * rx, 0, 0, ry - k * ry, 0, ry),
        PathVerb::cubic_to(0, ry + k * ry, rx - k * rx, 2 * ry, rx, 2 * ry),
        PathVerb::cubic_to(rx + k * rx, 2 * ry, 2 * rx, ry + k * ry, 2 * rx, ry),
        PathVerb::close(),
    };
    std::optional<RasterPath> path = verbs_to_raster_path(verbs);
    if (!path) return;
    surface.push_transform(transform_node_box(e.node_box, {}));
    fill_and_stroke(surface, *path, e.style, {0, 0, w, h}, alpha);
    surface.pop();
}

void render_path(PageSurface& surface, const scene::Path& p, float alpha) {
    auto verbs = path_utils::build_cropped_path_verbs(p.children, p.crop_start, p.crop_end);
    // A path node has no box: it is drawn in the enclosing coordinates.
    if (auto path = verbs_to_raster_path(verbs)) fill_and_stroke(surface, *path, p.style, verb_bounds(verbs), alpha);
}

void render_text(PageSurface& surface, const scene::Text& text, float alpha) {
    namespace text_layout = renderer_core::text_layout;
    std::optional<float> wrap;
    if (text.wrap) wrap = float(*text.wrap);
    text_layout::LayoutResult laid = text_layout::layout_text(text.children, wrap, text.text_align);
    float w = float(text.node_box.width), h = float(text.node_box.height);
    float tw = laid.width, th = laid.height;
    float sx = 1, sy = 1, ox = 0, oy = 0;
    if (tw > 0 && th > 0) {
        sx = w / tw;
        sy = h / th;
        if (text.keep_aspect) {
            float s = std::fmin(sx, sy);  // a NaN operand yields the other
            sx = sy = s;
            ox = (w - tw * s) / 2;
            oy = (h - th * s) / 2;
        }
    }
    AffineTransform fit{sx, 0, 0, sy, ox, oy};
    double reveal = text.uncommon ? text.uncommon->reveal : 1.0;
    surface.push_transform(fit.concat(transform_node_box(text.node_box, {})));
    render_text_lines(surface, text.children, laid.lines, text.sh_language, text.sh_theme, alpha, sx, sy, reveal);
    surface.pop();
}

}  // namespace

std::optional<double> stroke_width(const PageSurface& surface, float width) {
    // A negative or non-finite width has no drawable meaning (cairo would write it as it is).
    if (!(width >= 0.0f) || !std::isfinite(width)) return std::nullopt;
    if (width > 0.0f) return width;
    // cairo writes no stroke of width 0, which PDF draws as its thinnest line. The stand-in is
    // this width in page points: viewers draw it one device pixel wide (poppler does from 0.02
    // device pixels on, that is at 72 dpi and down to about 46 dpi).
    constexpr double kHairlineWidth = 1.0 / 32.0;
    double w = kHairlineWidth / surface.unit_scale();
    if (!(w > 0.0) || !std::isfinite(w)) return std::nullopt;
    return w;
}

void fill_solid(PageSurface& surface, const RasterPath& path, const Color& color, float opacity) {
    if (!surface.drawable()) return;
    cairo_t* cr = surface.context();
    if (!set_fill_path(cr, path, current_matrix(cr))) return;
    set_solid(cr, color, opacity);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

void stroke_solid(PageSurface& surface, const RasterPath& path, const Color& color, float opacity, float width,
                  const std::optional<Dash>& dash) {
    if (!surface.drawable()) return;
    std::optional<double> line_width = stroke_width(surface, width);
    if (!line_width) return;
    cairo_t* cr = surface.context();
    set_solid(cr, color, opacity);
    cairo_set_line_width(cr, *line_width);
    cairo_set_miter_limit(cr, kMiterLimit);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    // cairo refuses a bad dash by stopping the page: such a dash is drawn solid.
    std::optional<DashPattern> pattern;
    if (dash && dash_usable(dash->on, dash->off, dash->offset, polygon_length(path.verbs))) {
        pattern = DashPattern{dash->on, dash->off, dash->offset};
    }
    stroke_path(cr, path, current_matrix(cr), pattern);
}

void fill_and_stroke(PageSurface& surface, const RasterPath& path, const scene::Style& style, const Bounds& bounds,
                     float alpha) {
    if (!surface.drawable()) return;
    float a = float(style.alpha) * alpha;
    if (const auto* c = std::get_if<Color>(&style.fill_color)) {
        if (c->a != 0.0f) fill_solid(surface, path, *c, c->a * a);
    } else if (std::optional<float> paint_alpha =
                   set_gradient(surface.context(), std::get<scene::LinearGradient>(style.fill_color), bounds, a)) {
        cairo_t* cr = surface.context();
        bool shows = set_fill_path(cr, path, current_matrix(cr));
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        if (!shows) {
            cairo_new_path(cr);
        } else if (*paint_alpha >= 1.0f) {
            cairo_fill(cr);
        } else {
            cairo_save(cr);
            cairo_clip(cr);
            cairo_paint_with_alpha(cr, *paint_alpha);
            cairo_restore(cr);
        }
    }
    if (style.stroke_color.a == 0.0f) return;
    std::optional<Dash> dash;
    if (style.dash) dash = Dash{float(style.dash->first), float(style.dash->second), float(style.dash_offset)};
    stroke_solid(surface, path, style.stroke_color, style.stroke_color.a * a, float(style.stroke_width), dash);
}

PdfRenderer::PdfRenderer() = default;
PdfRenderer::~PdfRenderer() = default;

void PdfRenderer::SurfaceRelease::operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }

void PdfRenderer::render_scene(PageSurface& surface, const scene::Scene& s) {
    float w = float(s.width), h = float(s.height);
    // Always painted, also fully transparent: its opacity is the colour's alpha.
    fill_solid(surface, closed_rect(0, 0, w, h), s.fill_color, s.fill_color.a);
    surface.push_transform(camera_transform(s.camera.camera_zoom, s.camera.camera_x, s.camera.camera_y,
                                            float(s.width * 0.5), float(s.height * 0.5)));
    group_depth_ = 0;
    for (uint32_t i : z_order(s.children)) render_node(surface, s.children[i], 1.0f);
    surface.pop();
}

void PdfRenderer::render_node(PageSurface& surface, const scene::Node& node, float alpha) {
    std::visit(base::overloaded{
                   [&](const scene::Group& g) { render_group(surface, g, alpha); },
                   [&](const scene::Rect& r) { render_rect(surface, r, alpha); },
                   [&](const scene::Ellipse& e) { render_ellipse(surface, e, alpha); },
                   [&](const scene::Path& p) { render_path(surface, p, alpha); },
                   [&](const scene::Text& t) { render_text(surface, t, alpha); },
                   [&](const scene::Image& i) { render_image(surface, i, alpha); },
               },
               node.content);
}

void PdfRenderer::render_group(PageSurface& surface, const scene::Group& g, float alpha) {
    if (g.children.empty() || group_depth_ >= kMaxGroupDepth) return;
    const scene::NodeBox& box = g.node_box;
    float w = float(box.width), h = float(box.height);
    size_t depth = surface.depth();
    surface.push_transform(transform_node_box(box, {}));

    if (renderer_raster::render::group_wants_clip(g)) {
        // An unusable rectangle means no clip: the children are drawn unclipped.
        ClipRect clip = renderer_raster::render::group_clip_rect(g);
        if (clip.usable) surface.push_clip(closed_rect(clip.left, clip.top, clip.right, clip.bottom));
    }
    surface.push_transform(camera_transform(g.camera.camera_zoom, g.camera.camera_x, g.camera.camera_y, w / 2, h / 2));

    float child_alpha = alpha * float(g.alpha);
    ++group_depth_;
    for (uint32_t i : z_order(g.children)) render_node(surface, g.children[i], child_alpha);
    --group_depth_;
    while (surface.depth() > depth) surface.pop();
}

}  // namespace renderer_pdf
