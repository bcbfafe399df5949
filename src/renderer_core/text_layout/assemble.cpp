// Turning a broken paragraph into a CachedLine: visual order, alignment, justification,
// glyph outlines and the per-span decoration metrics.

#include <algorithm>
#include <numeric>

#include "renderer_core/text_layout/engine_impl.h"

namespace renderer_core::text_layout {

namespace {

// The clusters of a line in visual order (indices relative to the line's first cluster).
// Trailing white space takes the paragraph's level, as bidi rule L1 asks.
void visual_order(const Paragraph& p, const VisualLine& vl, std::vector<int32_t>& order,
                  std::vector<UBiDiLevel>& levels) {
    const size_t count = vl.cluster_end - vl.cluster_begin;
    order.resize(count);
    // Without right-to-left clusters the visual order is the logical one, and levels is left
    // untouched because nothing reads it.
    if (!p.bidi) {
        std::iota(order.begin(), order.end(), 0);
        return;
    }
    levels.resize(count);
    for (size_t k = 0; k < count; ++k) levels[k] = p.clusters[vl.cluster_begin + k].level;
    for (size_t k = count; k > 0 && (p.clusters[vl.cluster_begin + k - 1].flags & kWhitespace); --k)
        levels[k - 1] = vl.para_level;
    // Fills order so that order[visual position] is the logical cluster index, which is how
    // assemble_line walks it from left to right.
    ubidi_reorderVisual(levels.data(), int32_t(count), order.data());
}

// Scales the font-unit metrics to pixels for the run's size. A font lacking them yields an empty
// value, which decoration_rects answers with its defaults.
std::optional<glyph_cache::DecorationMetrics> run_metrics(const Run& r) {
    if (!r.font->decoration) return std::nullopt;
    const glyph_cache::DecorationMetrics& d = *r.font->decoration;
    return glyph_cache::DecorationMetrics{d.underline_offset * r.scale, d.underline_thickness * r.scale,
                                          d.strikeout_offset * r.scale, d.strikeout_thickness * r.scale};
}

}  // namespace

SharedLine assemble_line(TextLayoutEngine::Impl& engine, const Paragraph& p, size_t span_count, TextAlign align,
                         float align_width) {
    auto line = std::make_shared<CachedLine>();
    line->span_metrics.resize(span_count);
    line->width = p.width;
    line->height = p.height;
    line->glyphs.reserve(p.glyphs.size());
    // This must come before the glyph loop, where span_count - 1 would wrap around for zero.
    if (span_count == 0) return line;

    std::vector<int32_t> order;
    std::vector<UBiDiLevel> levels;
    for (const VisualLine& vl : p.lines) {
        visual_order(p, vl, order, levels);
        // Finds the end of the visible text in logical order. Spaces from here on are neither
        // counted nor widened by justification.
        size_t trailing_begin = vl.cluster_end;
        while (trailing_begin > vl.cluster_begin && (p.clusters[trailing_begin - 1].flags & kWhitespace))
            --trailing_begin;
        const bool rtl = vl.para_level & 1;

        // Alignment: a line whose free space is not positive stays where it is.
        const float free = align_width - vl.advance;
        float offset = 0, extra = 0;
        if (free > 0) {
            switch (align) {
                case TextAlign::Left: break;
                case TextAlign::Center: offset = free * 0.5f; break;
                case TextAlign::Right: offset = free; break;
                // A wrapped line shares its free space among its inner spaces: 30 free pixels over
                // 3 spaces widen each by 10. A line that did not wrap, or has no such space, keeps
                // its natural width and goes to the right edge if it is right-to-left.
                case TextAlign::Justify: {
                    size_t spaces = 0;
                    for (size_t k = vl.cluster_begin; k < trailing_begin; ++k)
                        if (p.clusters[k].flags & kSpaceOrNbsp) ++spaces;
                    if (vl.wrapped && spaces > 0)
                        extra = free / float(spaces);
                    else if (rtl)
                        offset = free;
                    break;
                }
            }
        }
        // The trailing white space of a right-to-left line sits at its visual left end.
        float x = offset - (rtl ? vl.trailing : 0.0f);

        for (int32_t rel : order) {
            const size_t ci = vl.cluster_begin + size_t(rel);
            const Cluster& c = p.clusters[ci];
            const Run& r = p.runs[c.run];
            // Clamping keeps the index inside span_metrics even if a run names a span beyond the
            // count.
            const uint32_t span = std::min<uint32_t>(r.span, uint32_t(span_count - 1));
            for (uint32_t g = c.glyph_begin; g < c.glyph_end; ++g) {
                const ShapedGlyph& sg = p.glyphs[g];
                // The first glyph met in visual order decides the span's metrics, so a span shaped
                // with several fonts takes those of its leftmost run on the first line where it
                // appears.
                if (!line->span_metrics[span]) line->span_metrics[span] = run_metrics(r);
                // An id outside the font stores no glyph, yet its advance below still moves the
                // pen, so the following glyphs keep their places.
                if (sg.id < r.font->glyph_count) {
                    glyph_cache::CachedGlyph cg;
                    cg.span = span;
                    cg.x = x + sg.x_offset;
                    cg.line_top = vl.top;
                    cg.baseline = vl.baseline;
                    // Shaping offsets point upwards and line coordinates downwards, so the offset
                    // is subtracted.
                    cg.origin_y = vl.baseline - sg.y_offset;
                    cg.cluster_offset = c.start;
                    if (!sg.blank) {
                        cg.outline = engine.scaled_outline(*r.font, sg.id, r.scale);
                        // A glyph that draws nothing, such as a space, is stored with a null
                        // outline, the same as a blank one.
                        if (cg.outline->empty()) cg.outline.reset();
                    }
                    line->glyphs.push_back(std::move(cg));
                }
                x += sg.x_advance;
            }
            // Added once per cluster, after its last glyph, under the same conditions as the count
            // of spaces, so the widened line ends exactly at the alignment width.
            if (extra > 0 && (c.flags & kSpaceOrNbsp) && ci < trailing_begin) x += extra;
        }
    }
    return line;
}

}  // namespace renderer_core::text_layout
