/*
 * Walks lines that are already laid out and hands a visitor each visible glyph and each
 * decoration, with its outline, transform and colour, so that a renderer only has to paint.
 * Children and lines are paired by index, and line heights add up to the vertical position. One
 * running glyph number across all lines decides where a partial reveal stops. When highlighting is
 * asked for, the text of all children is joined and coloured once up front, and each glyph's
 * offset in its line is then mapped back into that joined text.
 */
#include "renderer_raster/render/text_walk.h"

#include <algorithm>
#include <cmath>

#include "base/overloaded.h"
#include "renderer_core/highlight/highlight.h"
#include "renderer_core/path_utils/path_utils.h"
#include "renderer_core/text_layout/text_layout.h"

namespace renderer_raster::render {

namespace scene = renderer_core::scene;
namespace text_layout = renderer_core::text_layout;
namespace highlight = renderer_core::highlight;
using renderer_core::glyph_cache::CachedGlyph;
using renderer_core::glyph_cache::SharedLine;
using renderer_core::text_decorations::DecorationKind;
using renderer_core::text_decorations::decoration_rects;

namespace {

// Span offsets are divided by the fit factors; at or below this size a factor is not divided by,
// and the offset along that axis is dropped.
constexpr float kMinFitFactor = 9.99999997e-07f;

using Spans = std::vector<const scene::TextSpan*>;

size_t text_size(const scene::SharedText& t) { return t ? t->size() : 0; }

// The joined code text of all children and where each span's text starts in it, with the
// colour runs of the highlighter over it.
struct CodeColours {
    // Indexed as collect_spans orders the spans, so a glyph's span number can be used here
    // directly.
    std::vector<std::vector<size_t>> span_starts;  // per child, per span
    std::vector<highlight::HighlightRange> ranges;
    size_t text_size = 0;

    // Children with spans "ab", "c" and then "d" join to "abc\nd", with starts {0, 2} and {4}. The
    // newline takes up an offset of its own.
    CodeColours(const std::vector<Spans>& child_spans, const Highlighting& h) {
        std::string text;
        span_starts.resize(child_spans.size());
        for (size_t i = 0; i < child_spans.size(); ++i) {
            if (i > 0) text += '\n';
            for (const scene::TextSpan* s : child_spans[i]) {
                // Pushed for a span without text too, or the later spans of the child would be
                // looked up under the wrong index.
                span_starts[i].push_back(text.size());
                if (s->text) text += *s->text;
            }
        }
        text_size = text.size();
        ranges = highlight::highlight_text(text, h.language, h.theme);
    }

    // The colour of the last run starting at or before `offset`, if any.
    std::optional<Color> colour_at(size_t offset) const {
        // Runs are searched by their start alone, so without this check the last one would also
        // colour offsets past the end of the text.
        if (offset >= text_size || ranges.empty()) return std::nullopt;
        // Needs the runs sorted by offset. With runs starting at 0, 4 and 9, offset 6 finds the
        // run at 9, and the one before it, at 4, gives the colour.
        auto it = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                   [](size_t o, const highlight::HighlightRange& r) { return o < r.offset; });
        if (it == ranges.begin()) return std::nullopt;
        const highlight::Rgba8& c = std::prev(it)->color;
        return Color{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
    }
};

// The span's own fill: its solid colour or its first gradient stop; none for a gradient
// without stops or a colour whose alpha is exactly 0.
std::optional<Color> own_fill(const scene::TextSpan& span) {
    std::optional<Color> c = std::visit(
        base::overloaded{[](const Color& col) -> std::optional<Color> { return col; },
                         [](const scene::LinearGradient& g) -> std::optional<Color> {
                             if (g.stops.empty()) return std::nullopt;
                             return g.stops.front().color;
                         }},
        span.text_style.fill_color.value);
    // Only the span's own colour is tested here; a highlighter colour is passed on whatever its
    // alpha.
    if (c && c->a == 0.0f) return std::nullopt;
    return c;
}

AffineTransform span_transform(const scene::TextSpan& span, float kx, float ky, float line_y) {
    float ox = 0, oy = 0;
    if (span.override_offset) {
        // The text transform scales by kx afterwards, so dividing first keeps the offset at its
        // given size: 10 at a factor of 0.5 becomes 20 and is drawn as 10 again.
        if (std::fabs(kx) > kMinFitFactor) ox = span.override_offset->first / kx;
        if (std::fabs(ky) > kMinFitFactor) oy = span.override_offset->second / ky;
    }
    AffineTransform t = span.override_transform.value_or(AffineTransform::identity());
    // Added to the translation, after the override's linear part, so that neither the offset nor
    // the line position is turned or scaled by the override.
    t.e = t.e + ox;
    t.f = t.f + oy + line_y;
    return t;
}

// One line: the span starts of its layout text, for syntax colours.
struct LineColours {
    const CodeColours& code;
    const std::vector<size_t>& code_starts;        // of this child in the code text
    // Empty for a span that has no range in the line text; glyph_fill then counts from 0.
    std::vector<std::optional<uint32_t>> layout_starts;  // of each span in the line text

    // Goes from the line text to the span and from there to the code text. A cluster at 7 in a
    // span starting at 5 is 2 into the span; if the span starts at 12 in the code, the colour is
    // looked up at 14.
    std::optional<Color> glyph_fill(const CachedGlyph& g, const scene::TextSpan& span) const {
        size_t s = g.span;
        int64_t start = s < layout_starts.size() && layout_starts[s] ? int64_t(*layout_starts[s]) : 0;
        // Signed, because a cluster before the span's start gives a negative difference, which is
        // clamped to 0 instead of wrapping round.
        int64_t local = std::clamp<int64_t>(int64_t(g.cluster_offset) - start, 0, int64_t(text_size(span.text)));
        size_t base = s < code_starts.size() ? code_starts[s] : 0;
        return code.colour_at(base + size_t(local));
    }
};

void walk_decorations(const renderer_core::glyph_cache::CachedLine& line, const Spans& spans, float kx, float ky,
                      float line_y, TextVisitor& visitor) {
    // All underlines of the line come before its strikes.
    for (DecorationKind kind : {DecorationKind::Underline, DecorationKind::Strike}) {
        for (const auto& rect : decoration_rects(line, spans, kind)) {
            if (rect.span >= spans.size()) continue;
            const PathVerb box[] = {PathVerb::move_to(0, 0), PathVerb::line_to(rect.width, 0),
                                    PathVerb::line_to(rect.width, rect.height), PathVerb::line_to(0, rect.height),
                                    PathVerb::close()};
            auto outline = renderer_core::path_utils::offset_verbs(box, rect.x, rect.y);
            const scene::TextSpan& span = *spans[rect.span];
            visitor.decoration({span, rect, span_transform(span, kx, ky, line_y), outline});
        }
    }
}

}  // namespace

uint64_t visible_glyph_count(double reveal, uint64_t total) {
    double v = std::floor(reveal * double(total));
    // Written as a negation so that NaN ends here too, along with zero and negative values.
    if (!(v > 0)) return 0;
    // Converting a double of 2^64 or more to uint64_t is undefined, so it is capped first.
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return uint64_t(v);
}

void walk_text_lines(const std::vector<scene::TextChild>& children, std::span<const SharedLine> lines, float kx,
                     float ky, double reveal, const std::optional<Highlighting>& highlighting, TextVisitor& visitor) {
    uint64_t total = 0;
    for (const SharedLine& l : lines) total += l ? l->glyphs.size() : 0;
    const uint64_t visible = visible_glyph_count(reveal, total);

    std::vector<Spans> child_spans(children.size());
    for (size_t i = 0; i < children.size(); ++i) text_layout::collect_spans(children[i], child_spans[i]);
    std::optional<CodeColours> code;
    // Coloured over all children together, so that the highlighter sees the code across line
    // breaks.
    if (highlighting) code.emplace(child_spans, *highlighting);

    uint64_t number = 0;  // of the next glyph, in drawing order
    float line_y = 0;
    renderer_core::path_utils::PathVerbs placed;  // the current glyph's outline at its place; reused glyph after glyph
    for (size_t i = 0; i < children.size() && i < lines.size(); ++i) {
        const Spans& spans = child_spans[i];
        // A child skipped here takes up no height: line_y stays where it was.
        if (spans.empty() || !lines[i]) continue;
        const auto& line = *lines[i];

        // Once the reveal is used up, later lines skip the glyph work but still get their
        // decorations and still move line_y.
        if (number < visible) {
            std::optional<LineColours> colours;
            if (code) {
                colours.emplace(LineColours{*code, code->span_starts[i], {}});
                colours->layout_starts.resize(spans.size());
                for (const auto& r : text_layout::build_span_text(spans).ranges) {
                    // The first range of a span wins, so its start is where the span begins in the
                    // line text.
                    if (r.span < spans.size() && !colours->layout_starts[r.span]) colours->layout_starts[r.span] = r.start;
                }
            }
            for (const CachedGlyph& g : line.glyphs) {
                if (number >= visible) break;
                // Counted before the span check below, since total counts every glyph of a line,
                // drawn or not.
                ++number;
                if (g.span >= spans.size()) continue;  // the layout never gives one; skip it if it did
                const scene::TextSpan& span = *spans[g.span];
                std::optional<Color> fill;
                // A fill set on the span itself takes precedence over syntax colours; where no
                // colour run applies, own_fill is the fallback.
                bool syntax = colours && !span.text_style.fill_color.is_own();
                if (syntax) fill = colours->glyph_fill(g, span);
                if (!syntax || !fill) fill = own_fill(span);
                g.place_outline(placed);
                visitor.glyph({span, fill, span_transform(span, kx, ky, line_y), placed});
            }
        }
        // Comes after the glyphs, so decorations are painted over them, and at full length even
        // when the reveal cuts the line short.
        walk_decorations(line, spans, kx, ky, line_y, visitor);
        line_y += line.height;
    }
}

}  // namespace renderer_raster::render
