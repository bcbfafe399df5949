#pragma once
// Text layout: the text children of a text node become laid-out lines of glyph outlines.
//
// Every top-level child (a "tline" group or a "tspan" span) is one paragraph: its spans are
// joined with U+200C (zero width non-joiner) into one line text, shaped (HarfBuzz), ordered
// (ICU bidi), broken into visual lines at an optional maximum width (ICU line breaks), aligned,
// and outlined. Finished lines live in the process-wide line cache (glyph_cache.h).
//
// Each thread has its own engine (created on first use; Resources must be initialised); a
// layout call made while the thread's engine is already borrowed is an internal fault.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "renderer_core/glyph_cache/glyph_cache.h"
#include "renderer_core/scene/scene.h"

namespace renderer_core::resources {
class FontCollection;
}

namespace renderer_core::text_layout {

using glyph_cache::CachedLine;
using glyph_cache::SharedLine;
using scene::TextAlign;
using scene::TextChild;
using scene::TextSpan;

struct LayoutResult {
    std::vector<SharedLine> lines;  // one per top-level child, in order
    float width = 0;
    float height = 0;
};

// A span's bytes in the line text: [start, end) and its span index. The U+200C after a span
// belongs to it, so the ranges cover the line text without gaps.
struct SpanRange {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t span = 0;
    bool operator==(const SpanRange&) const = default;
};

struct SpanText {
    std::string text;
    std::vector<SpanRange> ranges;
};

// Lays out `children` with the calling thread's engine. Never fails; text that cannot be
// shaped lays out to nothing.
LayoutResult layout_text(const std::vector<TextChild>& children, std::optional<float> max_width, TextAlign align);
// The width and height layout_text would give.
std::pair<float, float> measure_text(const std::vector<TextChild>& children, std::optional<float> max_width,
                                     TextAlign align);

// Appends the spans of `child` in document order (nested groups flattened).
void collect_spans(const TextChild& child, std::vector<const TextSpan*>& out);
// Like collect_spans, each span flagged when it, or a group enclosing it below the call, has
// the id `target_id` (or when `inside` is already true).
void collect_spans_tagged(const TextChild& child, uint64_t target_id, bool inside,
                          std::vector<std::pair<bool, const TextSpan*>>& out);
// The span texts joined with U+200C, and each span's byte range.
SpanText build_span_text(const std::vector<const TextSpan*>& spans);
// The cache key of a child laid out with these settings against a font collection state.
glyph_cache::LineKey make_line_key(const std::vector<const TextSpan*>& spans, std::optional<float> max_width,
                                   TextAlign align, float align_width, uint64_t font_generation);

class TextLayoutEngine {
public:
    // An engine over a copy of a font collection (shared: later fonts and aliases are seen).
    explicit TextLayoutEngine(const resources::FontCollection& fonts);
    ~TextLayoutEngine();
    TextLayoutEngine(const TextLayoutEngine&) = delete;
    TextLayoutEngine& operator=(const TextLayoutEngine&) = delete;

    LayoutResult layout_text(const std::vector<TextChild>& children, std::optional<float> max_width, TextAlign align);
    // Lays out one child's spans (no cache lookup) and stores a non-empty result under `key`.
    SharedLine build_cached_line(const std::vector<const TextSpan*>& spans, std::optional<float> max_width,
                                 TextAlign align, glyph_cache::LineKey key, float align_width);
    // The widest visual line of the spans broken at max_width, unaligned and not outlined.
    float paragraph_width(const std::vector<const TextSpan*>& spans, std::optional<float> max_width);
    // The generation of the font collection state this engine lays out with now.
    uint64_t font_generation();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Exclusive use of the calling thread's engine (text_layout::LAYOUT_ENGINE) while it lives.
// Creating a second one on the same thread is an internal fault.
class EngineBorrow {
public:
    EngineBorrow();
    ~EngineBorrow();
    EngineBorrow(const EngineBorrow&) = delete;
    EngineBorrow& operator=(const EngineBorrow&) = delete;
    TextLayoutEngine& operator*() const { return *engine_; }
    TextLayoutEngine* operator->() const { return engine_; }

private:
    TextLayoutEngine* engine_;
};

}  // namespace renderer_core::text_layout
