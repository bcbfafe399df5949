// Text as glyph outlines, through the walk shared with the raster renderer (reveal, syntax
// colours, per-span offsets and transforms, decorations), painted with the PDF colour rules.

#include <cairo.h>

#include <cmath>

#include "renderer_pdf/pdf_renderer_impl.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/text_walk.h"

namespace renderer_pdf {

using renderer_raster::render::append_path;
using renderer_raster::render::vector_path_to_raster;

namespace {

constexpr float kMiterLimit = 10.0f;

void fill(cairo_t* cr, const RasterPath& path, const Color& c, float opacity) {
    Rgb8 rgb = rgb8(c);
    cairo_set_source_rgba(cr, rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0, opacity_value(opacity));
    cairo_new_path(cr);
    append_path(cr, path);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

class PdfText final : public renderer_raster::render::TextVisitor {
public:
    PdfText(PageSurface& surface, float alpha) : surface_(surface), alpha_(alpha) {}

    void glyph(const renderer_raster::render::GlyphDraw& g) override {
        auto path = vector_path_to_raster(g.outline, g.transform);
        if (!path) return;  // a blank: counted, nothing drawn
        const scene::TextStyle& style = g.span.text_style;
        float o = float(style.alpha.value) * alpha_;
        if (g.fill) fill(surface_.context(), *path, *g.fill, g.fill->a * o);
        const Color& stroke = style.stroke_color.value;
        if (stroke.a == 0.0f) return;
        // In text units: the fit scale scales the width too.
        std::optional<double> width = stroke_width(surface_, float(style.stroke_width.value));
        if (!width) return;
        cairo_t* cr = surface_.context();
        Rgb8 rgb = rgb8(stroke);
        cairo_set_source_rgba(cr, rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0, opacity_value(stroke.a * o));
        cairo_set_line_width(cr, *width);
        cairo_set_miter_limit(cr, kMiterLimit);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_new_path(cr);
        append_path(cr, *path);
        cairo_stroke(cr);
    }

    void decoration(const renderer_raster::render::DecorationDraw& d) override {
        auto path = vector_path_to_raster(d.outline, d.transform);
        if (!path) return;
        fill(surface_.context(), *path, d.rect.color, d.rect.color.a * float(d.span.text_style.alpha.value) * alpha_);
    }

private:
    PageSurface& surface_;
    float alpha_;  // the product of the enclosing group alphas
};

}  // namespace

void render_text_lines(PageSurface& surface, const std::vector<scene::TextChild>& children,
                       std::span<const renderer_core::glyph_cache::SharedLine> lines,
                       const std::optional<scene::SharedText>& language, const std::optional<scene::SharedText>& theme,
                       float alpha, float scale_x, float scale_y, double reveal) {
    if (!surface.drawable()) return;
    std::optional<renderer_raster::render::Highlighting> highlighting;
    if (language && *language) {
        std::string_view theme_name = theme && *theme ? std::string_view(**theme) : "InspiredGitHub";
        highlighting = renderer_raster::render::Highlighting{**language, theme_name};
    }
    PdfText visitor(surface, alpha);
    renderer_raster::render::walk_text_lines(children, lines, scale_x, scale_y, reveal, highlighting, visitor);
}

}  // namespace renderer_pdf
