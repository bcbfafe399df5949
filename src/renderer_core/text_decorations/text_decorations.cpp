/*
 * Cuts a laid-out line's glyphs into segments that share one span and one baseline, then turns
 * those segments into coloured rectangles for one kind of decoration. decoration_rects takes the
 * segments from run_segments, adds up the length each span has, and hands out the decorated
 * fraction from the span's first segment onwards. Thickness, offset and colour come from the
 * span's own overrides where set, then from the font metrics or the fill colour. Nothing is kept
 * between calls.
 */
#include "renderer_core/text_decorations/text_decorations.h"

#include <algorithm>
#include <cmath>

namespace renderer_core::text_decorations {

namespace {

using path_utils::PathVerb;

// Horizontal extent of a glyph's outline points; 0 without points.
float ink_width(const path_utils::PathVerbs& verbs) {
    float lo = 0, hi = 0;
    bool any = false;
    auto add = [&](float x) {
        if (!any) lo = hi = x;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        any = true;
    };
    // Control points count like end points, so a curve may report more width than its drawn shape
    // has.
    for (const PathVerb& v : verbs) {
        switch (v.kind) {
            case PathVerb::Kind::MoveTo:
            case PathVerb::Kind::LineTo: add(v.x1); break;
            case PathVerb::Kind::QuadTo: add(v.x1); add(v.x2); break;
            case PathVerb::Kind::CubicTo: add(v.x1); add(v.x2); add(v.x3); break;
            case PathVerb::Kind::Close: break;
        }
    }
    return any ? hi - lo : 0.0f;
}

// A rectangle has a single colour, so a gradient is reduced to its first stop, or to a default
// colour when it has no stops.
color::Color paint_color(const scene::Paint& p) {
    if (const auto* c = std::get_if<color::Color>(&p)) return *c;
    const auto& g = std::get<scene::LinearGradient>(p);
    return g.stops.empty() ? color::Color{} : g.stops.front().color;
}

}  // namespace

std::vector<RunSegment> run_segments(const glyph_cache::CachedLine& line) {
    std::vector<RunSegment> segs;
    const auto& glyphs = line.glyphs;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const glyph_cache::CachedGlyph& g = glyphs[i];
        if (!segs.empty() && segs.back().span == g.span && segs.back().baseline == g.baseline)
            segs.back().end_x = g.x;
        else
            segs.push_back({g.span, g.baseline, g.x, g.x});
        // The last glyph on a baseline has no following glyph to mark where it ends, so its
        // outline width stands in. A glyph without points adds 0.
        if (i + 1 == glyphs.size() || glyphs[i + 1].baseline != g.baseline) segs.back().end_x = g.x + ink_width(g.verbs());
    }
    return segs;
}

std::vector<DecorationRect> decoration_rects(const glyph_cache::CachedLine& line,
                                             const std::vector<const scene::TextSpan*>& spans, DecorationKind kind) {
    std::vector<DecorationRect> rects;
    const std::vector<RunSegment> segs = run_segments(line);
    const bool underline = kind == DecorationKind::Underline;

    // Spans in the order of their first segment, each once.
    std::vector<uint32_t> order;
    for (const RunSegment& s : segs)
        if (std::find(order.begin(), order.end(), s.span) == order.end()) order.push_back(s.span);

    for (uint32_t s : order) {
        if (s >= spans.size()) continue;
        const scene::TextSpan& span = *spans[s];
        const scene::DecorationOverrides& d = span.decorations;
        const double amount = underline ? span.text_style.underline.value : span.text_style.strike.value;
        if (amount <= 0) continue;
        // NaN passes the test above and would survive std::min, so it is mapped to a full
        // decoration here.
        const float fraction = std::isnan(amount) ? 1.0f : float(std::min(amount, 1.0));

        const glyph_cache::DecorationMetrics* m =
            s < line.span_metrics.size() && line.span_metrics[s] ? &*line.span_metrics[s] : nullptr;
        float thickness, offset;
        if (underline) {
            thickness = d.underline_width ? float(*d.underline_width) : m ? m->underline_thickness : 1.0f;
            // Font offsets grow upwards while line coordinates grow downwards, hence the sign
            // change: a font offset of -2 puts the underline 2 below the baseline. The span's own
            // underline offset is already downward.
            offset = d.underline_offset ? float(*d.underline_offset) : m ? -m->underline_offset : 1.0f;
        } else {
            thickness = d.strike_width ? float(*d.strike_width) : m ? m->strikeout_thickness : 1.0f;
            offset = -(d.strike_offset ? float(*d.strike_offset) : m ? m->strikeout_offset : 1.0f);
        }
        const std::optional<scene::Paint>& own = underline ? d.underline_color : d.strike_color;
        const color::Color color = paint_color(own ? *own : span.text_style.fill_color.value);

        float total = 0;
        for (const RunSegment& seg : segs)
            if (seg.span == s) total += seg.end_x - seg.start_x;
        // Written as a negation so that a NaN total is skipped along with zero and negative ones.
        if (!(total > 0)) continue;
        // With segments of 60 and 40 and an amount of 0.75 the target is 75: the first segment is
        // covered whole and the second gets min(15, 40) = 15.
        const float target = total * fraction;
        float covered = 0;
        for (const RunSegment& seg : segs) {
            if (seg.span != s) continue;
            if (!(covered < target)) break;
            const float length = seg.end_x - seg.start_x;
            const float width = std::min(target - covered, length);
            if (width > 0)
                rects.push_back({color, s, seg.start_x, seg.baseline + offset - thickness * 0.5f, width, thickness});
            covered += length;
        }
    }
    return rects;
}

}  // namespace renderer_core::text_decorations
