// Text nodes: layout, fitting into the box, and glyphs drawn as filled and stroked outlines.

#include <cairo.h>

#include <cmath>

#include "renderer_core/text_layout/text_layout.h"
#include "renderer_core/transform/transform.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/draw.h"
#include "renderer_raster/render/raster_renderer.h"

namespace renderer_raster::render {

namespace scene = renderer_core::scene;
namespace text_layout = renderer_core::text_layout;

namespace {

// Receives the glyphs and decorations that walk_text_lines hands out and paints each one at once
// on the cairo context. The visitor keeps no drawing state between calls, so what is painted later
// lies over what came before.
class RasterText final : public TextVisitor {
public:
    RasterText(cairo_t* cr, const AffineTransform& t, float opacity) : cr_(cr), t_(t), opacity_(opacity) {}

    void glyph(const GlyphDraw& g) override {
        auto path = vector_path_to_raster(g.outline, g.transform);
        if (!path) return;  // a blank: counted, nothing drawn
        scene::Style style;
        // A glyph without a fill still goes on to be stroked, so the missing colour becomes a
        // transparent one rather than an early return.
        style.fill_color = g.fill.value_or(Color{0, 0, 0, 0});  // alpha 0: no fill
        style.stroke_color = g.span.text_style.stroke_color.value;
        style.stroke_width = g.span.text_style.stroke_width.value;
        style.alpha = g.span.text_style.alpha.value;
        // g.transform has already placed the path within the text block. t_ is passed beside it
        // and carries the block, fit included, to the canvas.
        fill_and_stroke(cr_, *path, style, t_, opacity_);
    }

    void decoration(const DecorationDraw& d) override {
        auto path = vector_path_to_raster(d.outline, d.transform);
        if (!path) return;
        fill_solid(cr_, *path, d.rect.color, float(d.span.text_style.alpha.value) * opacity_, t_);
    }

private:
    cairo_t* cr_;
    AffineTransform t_;  // the text transform: node transform · fit offset · fit scale
    float opacity_;      // inherited opacity
};

}  // namespace

void draw_text_lines(cairo_t* cr, const std::vector<scene::TextChild>& children,
                     std::span<const renderer_core::glyph_cache::SharedLine> lines, const AffineTransform& t,
                     float opacity, float kx, float ky, float reveal, const std::optional<Highlighting>& highlighting) {
    // The fit scale is part of t, so t can be unusable even when the node's own matrix has passed
    // the check in draw_text_node.
    if (!matrix_usable(t)) return;
    RasterText visitor(cr, t, opacity);
    walk_text_lines(children, lines, kx, ky, reveal, highlighting, visitor);
}

void draw_text_node(cairo_t* cr, const scene::Text& text, const AffineTransform& parent, float opacity) {
    AffineTransform m = renderer_core::transform::transform_node_box(text.node_box, parent);
    if (!matrix_usable(m) || text.children.empty()) return;  // nothing of it could be drawn

    std::optional<float> wrap;
    if (text.wrap) wrap = float(*text.wrap);
    // The layout is not told the box size, only the wrap width; the box comes in afterwards, as a
    // scale.
    auto layout = text_layout::layout_text(text.children, wrap, text.text_align);

    // Fit the laid-out block into the box.
    float w = float(text.node_box.width), h = float(text.node_box.height);
    float lw = layout.width, lh = layout.height;
    float kx = 1, ky = 1, ox = 0, oy = 0;
    // An empty layout would divide by zero here; it keeps scale 1 and offset 0 instead.
    if (lw > 0 && lh > 0) {
        float rx = w / lw, ry = h / lh;
        if (text.keep_aspect) {
            // The smaller ratio makes both sides fit, and the rest is split evenly. A 200 × 50
            // layout in a 100 × 100 box has ratios 0.5 and 2, so k is 0.5, ox is 0 and oy is (100
            // - 25) / 2 = 37.5.
            float k = std::fmin(rx, ry);
            kx = ky = k;
            ox = (w - lw * k) * 0.5f;
            oy = (h - lh * k) * 0.5f;
        } else {
            kx = rx;
            ky = ry;
        }
    }
    // The fit applies first and the node's matrix after it, so ox and oy are in box units and are
    // not scaled by kx and ky.
    AffineTransform t = AffineTransform{kx, 0, 0, ky, ox, oy}.concat(m);

    std::optional<Highlighting> highlighting;
    if (text.sh_language && *text.sh_language) {
        std::string_view theme = text.sh_theme && *text.sh_theme ? std::string_view(**text.sh_theme) : "InspiredGitHub";
        highlighting = Highlighting{**text.sh_language, theme};
    }
    // The raster side takes the fraction as a 32-bit float: reveal 0.7 on ten glyphs draws six.
    float reveal = text.uncommon ? float(text.uncommon->reveal) : 1.0f;
    // kx and ky are already within t; they are passed again so that the walk can take them out of
    // span offsets.
    draw_text_lines(cr, text.children, layout.lines, t, opacity, kx, ky, reveal, highlighting);
}

void RasterRenderer::render_text_lines(const std::vector<scene::TextChild>& children,
                                       std::span<const renderer_core::glyph_cache::SharedLine> lines, Pixmap& pixmap,
                                       const AffineTransform& t, float opacity, float kx, float ky, float reveal,
                                       const std::optional<Highlighting>& highlighting) {
    SurfacePtr surface = surface_for(pixmap);
    if (!surface) return;
    {
        ContextPtr cr(cairo_create(surface.get()));
        draw_text_lines(cr.get(), children, lines, t, opacity, kx, ky, reveal, highlighting);
    }
    // Cairo may hold back drawing until a flush, so this comes after the context is gone and
    // before the pixels are read.
    cairo_surface_flush(surface.get());
}

}  // namespace renderer_raster::render
