/*
 * Turns each text child into one shared laid-out line, reusing cached ones where it can. The free
 * functions borrow the calling thread's engine, which flattens a child into spans, builds a key
 * from them and asks the glyph cache. On a miss the spans are joined into one string, shaped,
 * broken into lines, assembled and stored under that key. The span list and the scratch paragraph
 * belong to the engine and are overwritten for every child, so an engine can serve just one layout
 * at a time.
 */
#include "renderer_core/text_layout/text_layout.h"

#include <cmath>
#include <new>

#include "base/fault.h"
#include "base/overloaded.h"
#include "base/thread_slot.h"
#include "renderer_core/resources/resources.h"
#include "renderer_core/text_layout/engine_impl.h"

namespace renderer_core::text_layout {

namespace {

// Put between adjacent spans, so that letters on either side of a span boundary neither connect
// nor form a ligature.
constexpr std::string_view kJoiner = "\xE2\x80\x8C";  // U+200C ZERO WIDTH NON-JOINER

// The calling thread's engine: created on first use, dropped at thread exit.
struct EngineSlot {
    std::unique_ptr<TextLayoutEngine> engine;
    // True while an EngineBorrow is alive on this thread.
    bool borrowed = false;
};

EngineSlot& engine_slot() {
    static base::ThreadSlot<EngineSlot> slot;
    return slot.get();
}

// Only the child itself is asked; the alignment of groups nested deeper is not read.
TextAlign effective_align(const TextChild& child, TextAlign call_align) {
    if (const auto* g = std::get_if<scene::TextGroup>(&child))
        if (g->text_align) return *g->text_align;
    return call_align;
}

// The family is a view into the span's own string, so the span must outlive the returned style. A
// missing family becomes an empty view.
SpanStyle style_of(const TextSpan& s) {
    const scene::TextStyle& ts = s.text_style;
    SpanStyle st;
    st.family = ts.font_family.value ? std::string_view(*ts.font_family.value) : std::string_view();
    float size = float(ts.font_size.value);
    // A size that is not a positive finite number lays out as 0 (no glyph area, no division).
    st.size = std::isfinite(size) && size > 0 ? size : 0.0f;
    float weight = float(ts.font_weight.value);
    st.weight = std::isfinite(weight) ? weight : 400.0f;
    st.italic = ts.italic.value;
    return st;
}

}  // namespace

// ---- free functions ------------------------------------------------------------------------

void collect_spans(const TextChild& child, std::vector<const TextSpan*>& out) {
    // Appends in depth-first document order without clearing the list, so callers reusing a list
    // clear it first. The pointers refer into the child's tree.
    std::visit(base::overloaded{[&](const TextSpan& s) { out.push_back(&s); },
                                [&](const scene::TextGroup& g) {
                                    for (const TextChild& c : g.children) collect_spans(c, out);
                                }},
               child);
}

// Visits spans in the same order as collect_spans, so indices agree between the two lists. A match
// on a group marks all spans below it, since the flag is passed down and never reset.
void collect_spans_tagged(const TextChild& child, uint64_t target_id, bool inside,
                          std::vector<std::pair<bool, const TextSpan*>>& out) {
    std::visit(base::overloaded{[&](const TextSpan& s) { out.emplace_back(inside || s.id == target_id, &s); },
                                [&](const scene::TextGroup& g) {
                                    bool in = inside || g.id == target_id;
                                    for (const TextChild& c : g.children) collect_spans_tagged(c, target_id, in, out);
                                }},
               child);
}

// The ranges are contiguous and cover the whole text, as build_layout walks them by their end
// offsets. Spans "ab" and "c" give six bytes with ranges [0,5) and [5,6): the three separator
// bytes count to the first span. A single span without text gives an empty string, but two of them
// still give one separator.
SpanText build_span_text(const std::vector<const TextSpan*>& spans) {
    SpanText st;
    size_t total = 0;
    for (const TextSpan* s : spans) total += (s->text ? s->text->size() : 0) + kJoiner.size();
    st.text.reserve(total);
    st.ranges.reserve(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        uint32_t start = uint32_t(st.text.size());
        if (spans[i]->text) st.text += *spans[i]->text;
        if (i + 1 < spans.size()) st.text += kJoiner;
        st.ranges.push_back({start, uint32_t(st.text.size()), uint32_t(i)});
    }
    return st;
}

// Span ids are left out, so different spans with equal text and style can share a line. The font
// generation keeps lines made with earlier fonts from matching. The hash comes last because it has
// to cover every field.
glyph_cache::LineKey make_line_key(const std::vector<const TextSpan*>& spans, std::optional<float> max_width,
                                   TextAlign align, float align_width, uint64_t font_generation) {
    glyph_cache::LineKey key;
    key.spans.reserve(spans.size());
    for (const TextSpan* s : spans) {
        const scene::TextStyle& ts = s->text_style;
        key.spans.push_back({s->text, ts.font_family.value, float(ts.font_size.value), float(ts.font_weight.value),
                             ts.italic.value});
    }
    key.max_width = max_width;
    key.align = align;
    key.align_width = align_width;
    key.font_generation = font_generation;
    key.finish_hash();
    return key;
}

LayoutResult layout_text(const std::vector<TextChild>& children, std::optional<float> max_width, TextAlign align) {
    EngineBorrow engine;
    return engine->layout_text(children, max_width, align);
}

// Runs the full layout, so the lines it builds are cached for a later layout_text call with the
// same arguments.
std::pair<float, float> measure_text(const std::vector<TextChild>& children, std::optional<float> max_width,
                                     TextAlign align) {
    LayoutResult r = layout_text(children, max_width, align);
    return {r.width, r.height};
}

// ---- the engine ----------------------------------------------------------------------------

TextLayoutEngine::TextLayoutEngine(const resources::FontCollection& fonts) : impl_(std::make_unique<Impl>(fonts)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
TextLayoutEngine::~TextLayoutEngine() = default;

// Refreshes first, so the number describes the fonts that the next layout will use.
uint64_t TextLayoutEngine::font_generation() {
    impl_->refresh_fonts();
    return impl_->fonts->generation;
}

LayoutResult TextLayoutEngine::layout_text(const std::vector<TextChild>& children, std::optional<float> max_width,
                                           TextAlign align) {
    LayoutResult result;
    if (children.empty()) return result;
    const uint64_t generation = font_generation();
    result.lines.reserve(children.size());
    // Layout calls do not nest on one engine, so the span list can live in the engine.
    std::vector<const TextSpan*>& spans = impl_->child_spans;

    // Reads the shared span list, which must already hold the current child's spans. A child
    // without spans still yields an empty line, keeping result.lines parallel to children.
    auto line_for = [&](TextAlign a, float align_width) -> SharedLine {
        if (spans.empty()) return std::make_shared<const CachedLine>();
        glyph_cache::LineKey key = make_line_key(spans, max_width, a, align_width, generation);
        if (SharedLine hit = glyph_cache::cache_get(key)) return hit;
        return build_cached_line(spans, max_width, a, std::move(key), align_width);
    };

    bool all_left = true;
    for (const TextChild& c : children) all_left = all_left && effective_align(c, align) == TextAlign::Left;

    // Left-aligned lines don't depend on their siblings. The fixed align width of 0 keeps the
    // widest line out of their keys, so they still hit when other children change.
    if (all_left) {
        for (const TextChild& c : children) {
            spans.clear();
            collect_spans(c, spans);
            SharedLine line = line_for(TextAlign::Left, 0.0f);
            result.width = std::fmax(result.width, line->width);
            result.height += line->height;
            result.lines.push_back(std::move(line));
        }
        return result;
    }

    // Centred, right-aligned and justified lines align within the widest line of the text
    // (justified ones within the maximum width when there is one), so find that first.
    float widest = 0;
    // Measuring can't go through the cache, because the key contains the widest width, known only
    // after this loop. With centred children 80 and 120 wide, both are then keyed and aligned with
    // 120.
    for (const TextChild& c : children) {
        spans.clear();
        collect_spans(c, spans);
        if (!spans.empty()) widest = std::fmax(widest, paragraph_width(spans, max_width));
    }
    for (const TextChild& c : children) {
        spans.clear();
        collect_spans(c, spans);
        TextAlign a = effective_align(c, align);
        float align_width = (a == TextAlign::Justify && max_width) ? *max_width : widest;
        SharedLine line = line_for(a, align_width);
        result.height += line->height;
        result.lines.push_back(std::move(line));
    }
    result.width = widest;
    return result;
}

// Uses the scratch paragraph and keeps nothing but the width, which is read before the scratch is
// released.
float TextLayoutEngine::paragraph_width(const std::vector<const TextSpan*>& spans, std::optional<float> max_width) {
    SpanText st = build_span_text(spans);
    if (st.text.empty()) return 0;
    impl_->refresh_fonts();
    std::vector<SpanStyle> styles;
    styles.reserve(spans.size());
    // One style per span in the same order, because each range names its style by span index.
    for (const TextSpan* s : spans) styles.push_back(style_of(*s));
    impl_->build_layout(st.text, styles, st.ranges, impl_->scratch);
    impl_->break_lines(st.text, max_width, impl_->scratch);
    float width = impl_->scratch.width;
    impl_->scratch.release_if_large();
    return width;
}

// The key must have been made from these same arguments, since the line is stored under it. Empty
// text returns early and is not cached.
SharedLine TextLayoutEngine::build_cached_line(const std::vector<const TextSpan*>& spans,
                                               std::optional<float> max_width, TextAlign align,
                                               glyph_cache::LineKey key, float align_width) {
    SpanText st = build_span_text(spans);
    if (st.text.empty()) return std::make_shared<const CachedLine>();
    impl_->refresh_fonts();
    std::vector<SpanStyle> styles;
    styles.reserve(spans.size());
    for (const TextSpan* s : spans) styles.push_back(style_of(*s));
    Paragraph& p = impl_->scratch;
    impl_->build_layout(st.text, styles, st.ranges, p);
    impl_->break_lines(st.text, max_width, p);
    // Has to run before the release below, as it reads the glyphs and lines in the scratch
    // paragraph.
    SharedLine line = assemble_line(*impl_, p, spans.size(), align, align_width);
    p.release_if_large();
    glyph_cache::cache_store(std::move(key), line);
    return line;
}

// ---- the per-thread engine -----------------------------------------------------------------

EngineBorrow::EngineBorrow() {
    EngineSlot& slot = engine_slot();
    if (slot.borrowed) base::fault("text layout engine borrowed twice on one thread (nested layout call)");
    if (!slot.engine) slot.engine = std::make_unique<TextLayoutEngine>(Resources::get().font_collection());
    // Set only once the engine exists: if creating it throws, the destructor won't run and the
    // slot must stay free.
    slot.borrowed = true;
    engine_ = slot.engine.get();
}

// Looks up the slot of the current thread, so a borrow must end on the thread where it began. The
// engine stays in the slot for the next call.
EngineBorrow::~EngineBorrow() { engine_slot().borrowed = false; }

}  // namespace renderer_core::text_layout
