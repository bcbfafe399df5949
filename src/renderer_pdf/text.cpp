// Text as glyph outlines: reveal, syntax colours, per-span offsets and transforms, decorations.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/overloaded.h"
#include "renderer_core/highlight/highlight.h"
#include "renderer_core/text_decorations/text_decorations.h"
#include "renderer_core/text_layout/text_layout.h"
#include "renderer_pdf/pdf_renderer_impl.h"
#include "renderer_raster/render/cairo_util.h"

namespace renderer_pdf {

namespace text_layout = renderer_core::text_layout;
namespace text_decorations = renderer_core::text_decorations;
namespace highlight = renderer_core::highlight;
using renderer_raster::render::append_path;
using renderer_raster::render::vector_path_to_raster;

namespace {

constexpr float kMiterLimit = 10.0f;
constexpr float kMinFitScale = 9.99999997e-07f;
constexpr double kHairlineWidth = 1.0 / 32.0;  // as for shapes: one device pixel in viewers

// floor(reveal × total) with saturation: negative and NaN give 0.
uint64_t visible_count(double reveal, uint64_t total) {
    double v = std::floor(reveal * double(total));
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return uint64_t(v);
}

// The code text of all children (a line feed between children) with the highlighter's colour
// runs, and where each span's text starts in it.
struct Highlighting {
    std::string text;
    std::vector<std::vector<size_t>> span_starts;  // per child, per span
    std::vector<highlight::HighlightRange> runs;
};

Highlighting prepare_highlighting(const std::vector<scene::TextChild>& children, const std::string& language,
                                  const std::string& theme) {
    Highlighting h;
    h.span_starts.resize(children.size());
    std::vector<const scene::TextSpan*> spans;
    for (size_t i = 0; i < children.size(); ++i) {
        if (i > 0) h.text.push_back('\n');
        spans.clear();
        text_layout::collect_spans(children[i], spans);
        for (const scene::TextSpan* s : spans) {
            h.span_starts[i].push_back(h.text.size());
            if (s->text) h.text += *s->text;
        }
    }
    h.runs = highlight::highlight_text(h.text, language, theme);
    return h;
}

// The span's own fill: a solid colour, or the first stop of a gradient; none without a colour
// or with alpha exactly 0.
std::optional<Color> own_fill(const scene::TextSpan& span) {
    std::optional<Color> c = std::visit(base::overloaded{[](const Color& c) -> std::optional<Color> { return c; },
                                                         [](const scene::LinearGradient& g) -> std::optional<Color> {
                                                             if (g.stops.empty()) return std::nullopt;
                                                             return g.stops.front().color;
                                                         }},
                                        span.text_style.fill_color.value);
    if (c && c->a == 0.0f) return std::nullopt;
    return c;
}

size_t text_size(const scene::TextSpan& s) { return s.text ? s.text->size() : 0; }

// What one top-level child needs while its glyphs are drawn.
struct LineContext {
    std::vector<const scene::TextSpan*> spans;
    std::vector<uint32_t> layout_starts;  // per span: first byte in the line text (0 without a range)
    const std::vector<size_t>* code_starts = nullptr;  // per span: first byte in the code text
};

std::optional<Color> glyph_fill(const scene::TextSpan& span, uint32_t span_index, uint32_t byte_offset,
                                const LineContext& line, const Highlighting* h) {
    if (h && !span.text_style.fill_color.is_own()) {
        int64_t start = span_index < line.layout_starts.size() ? line.layout_starts[span_index] : 0;
        int64_t local = std::clamp<int64_t>(int64_t(byte_offset) - start, 0, int64_t(text_size(span)));
        size_t code_start =
            line.code_starts && span_index < line.code_starts->size() ? (*line.code_starts)[span_index] : 0;
        size_t global = code_start + size_t(local);
        if (global < h->text.size() && !h->runs.empty()) {
            auto after = std::upper_bound(h->runs.begin(), h->runs.end(), global,
                                          [](size_t g, const highlight::HighlightRange& r) { return g < r.offset; });
            if (after != h->runs.begin()) {
                const highlight::Rgba8& c = std::prev(after)->color;
                return Color{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
            }
        }
    }
    return own_fill(span);
}

// The glyph transform of a span: its override transform, then its offset (in text units) and
// the line's vertical position.
AffineTransform glyph_transform(const scene::TextSpan& span, float scale_x, float scale_y, float line_y) {
    float ox = 0, oy = 0;
    if (span.override_offset) {
        if (std::fabs(scale_x) > kMinFitScale) ox = span.override_offset->first / scale_x;
        if (std::fabs(scale_y) > kMinFitScale) oy = span.override_offset->second / scale_y;
    }
    AffineTransform g = span.override_transform.value_or(AffineTransform{});
    g.e += ox;
    g.f += oy + line_y;
    return g;
}

void fill(cairo_t* cr, const RasterPath& path, const Color& c, float opacity) {
    Rgb8 rgb = rgb8(c);
    cairo_set_source_rgba(cr, rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0, opacity_value(opacity));
    cairo_new_path(cr);
    append_path(cr, path);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

void stroke(PageSurface& surface, const RasterPath& path, const scene::TextSpan& span, float alpha) {
    cairo_t* cr = surface.context();
    float width = float(span.text_style.stroke_width.value);
    if (!(width >= 0.0f) || !std::isfinite(width)) return;
    double line_width = width;
    if (width == 0.0f) {
        double unit = surface.unit_scale();
        if (!(unit > 0.0) || !std::isfinite(kHairlineWidth / unit)) return;
        line_width = kHairlineWidth / unit;
    }
    const Color& c = span.text_style.stroke_color.value;
    Rgb8 rgb = rgb8(c);
    cairo_set_source_rgba(cr, rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0, opacity_value(c.a * alpha));
    cairo_set_line_width(cr, line_width);
    cairo_set_miter_limit(cr, kMiterLimit);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_new_path(cr);
    append_path(cr, path);
    cairo_stroke(cr);
}

void draw_decorations(PageSurface& surface, const renderer_core::glyph_cache::CachedLine& line,
                      const LineContext& ctx, float alpha, float scale_x, float scale_y, float line_y) {
    using renderer_core::glyph_cache::PathVerb;
    for (auto kind : {text_decorations::DecorationKind::Underline, text_decorations::DecorationKind::Strike}) {
        for (const text_decorations::DecorationRect& r : text_decorations::decoration_rects(line, ctx.spans, kind)) {
            if (r.span >= ctx.spans.size()) continue;
            const scene::TextSpan& span = *ctx.spans[r.span];
            const PathVerb verbs[] = {PathVerb::move_to(r.x, r.y), PathVerb::line_to(r.x + r.width, r.y),
                                      PathVerb::line_to(r.x + r.width, r.y + r.height),
                                      PathVerb::line_to(r.x, r.y + r.height), PathVerb::close()};
            auto path = vector_path_to_raster(verbs, glyph_transform(span, scale_x, scale_y, line_y));
            if (!path) continue;
            fill(surface.context(), *path, r.color, r.color.a * float(span.text_style.alpha.value) * alpha);
        }
    }
}

}  // namespace

void render_text_lines(PageSurface& surface, const std::vector<scene::TextChild>& children,
                       std::span<const renderer_core::glyph_cache::SharedLine> lines,
                       const std::optional<scene::SharedText>& language, const std::optional<scene::SharedText>& theme,
                       float alpha, float scale_x, float scale_y, double reveal) {
    if (!surface.drawable()) return;
    uint64_t total = 0;
    for (const auto& line : lines) total += line ? line->glyphs.size() : 0;
    uint64_t visible = visible_count(reveal, total);

    std::optional<Highlighting> highlighting;
    if (language && *language) {
        const std::string default_theme = "InspiredGitHub";
        highlighting = prepare_highlighting(children, **language, theme && *theme ? **theme : default_theme);
    }
    const Highlighting* h = highlighting ? &*highlighting : nullptr;

    uint64_t k = 0;  // glyphs visited so far, drawn or not
    float line_y = 0;
    LineContext ctx;
    for (size_t i = 0; i < std::min(lines.size(), children.size()); ++i) {
        if (!lines[i]) continue;
        const renderer_core::glyph_cache::CachedLine& line = *lines[i];
        ctx.spans.clear();
        text_layout::collect_spans(children[i], ctx.spans);
        if (ctx.spans.empty()) continue;
        ctx.layout_starts.assign(ctx.spans.size(), 0);
        ctx.code_starts = h ? &h->span_starts[i] : nullptr;
        if (h) {
            for (const text_layout::SpanRange& r : text_layout::build_span_text(ctx.spans).ranges) {
                if (r.span < ctx.layout_starts.size()) ctx.layout_starts[r.span] = r.start;
            }
        }
        for (const renderer_core::glyph_cache::CachedGlyph& glyph : line.glyphs) {
            if (k++ >= visible) continue;
            if (glyph.span >= ctx.spans.size()) continue;
            const scene::TextSpan& span = *ctx.spans[glyph.span];
            auto path = vector_path_to_raster(glyph.verbs, glyph_transform(span, scale_x, scale_y, line_y));
            if (!path) continue;
            float o = float(span.text_style.alpha.value) * alpha;
            if (auto color = glyph_fill(span, glyph.span, glyph.cluster_offset, ctx, h)) {
                fill(surface.context(), *path, *color, color->a * o);
            }
            if (span.text_style.stroke_color.value.a != 0.0f) stroke(surface, *path, span, o);
        }
        draw_decorations(surface, line, ctx, alpha, scale_x, scale_y, line_y);
        line_y += line.height;
    }
}

}  // namespace renderer_pdf
