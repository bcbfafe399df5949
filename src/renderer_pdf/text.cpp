// Text as glyph outlines, through the walk shared with the raster renderer (reveal, syntax
// colours, per-span offsets and transforms, decorations), painted with the PDF colour rules.

#include "renderer_pdf/pdf_renderer_impl.h"
#include "renderer_raster/render/text_walk.h"

namespace renderer_pdf {

using renderer_raster::render::vector_path_to_raster;

namespace {

class PdfText final : public renderer_raster::render::TextVisitor {
public:
    PdfText(PageSurface& surface, float alpha) : surface_(surface), alpha_(alpha) {}

    void glyph(const renderer_raster::render::GlyphDraw& g) override {
        auto path = vector_path_to_raster(g.outline, g.transform);
        if (!path) return;  // a blank: counted, nothing drawn
        const scene::TextStyle& style = g.span.text_style;
        float o = float(style.alpha.value) * alpha_;
        if (g.fill) fill_solid(surface_, *path, *g.fill, g.fill->a * o);
        // In text units: the fit scale scales the width too.
        const Color& stroke = style.stroke_color.value;
        if (stroke.a != 0.0f) {
            stroke_solid(surface_, *path, stroke, stroke.a * o, float(style.stroke_width.value), std::nullopt);
        }
    }

    void decoration(const renderer_raster::render::DecorationDraw& d) override {
        auto path = vector_path_to_raster(d.outline, d.transform);
        if (!path) return;
        fill_solid(surface_, *path, d.rect.color, d.rect.color.a * float(d.span.text_style.alpha.value) * alpha_);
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
