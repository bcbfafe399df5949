#pragma once
// Underline and strike-through rectangles of a laid-out line. A span's `underline` / `strike`
// amount (0..1) decorates that fraction of the span's length, measured along its glyph runs in
// line order, so a decoration can be drawn in progressively across wrapped lines.

#include <cstdint>
#include <vector>

#include "renderer_core/color/color.h"
#include "renderer_core/glyph_cache/glyph_cache.h"
#include "renderer_core/scene/scene.h"

namespace renderer_core::text_decorations {

enum class DecorationKind : uint8_t { Underline = 0, Strike = 1 };

// One horizontal run of glyphs of one span on one visual line (line coordinates).
struct RunSegment {
    uint32_t span = 0;
    float baseline = 0;
    float start_x = 0;
    float end_x = 0;
};

struct DecorationRect {
    color::Color color;
    uint32_t span = 0;
    float x = 0, y = 0;  // top-left corner
    float width = 0, height = 0;  // height = the decoration's thickness
    bool operator==(const DecorationRect&) const = default;
};

// The glyph runs of a line, in stored glyph order.
std::vector<RunSegment> run_segments(const glyph_cache::CachedLine& line);

// The rectangles of one decoration kind for a line, given the spans it was laid out from
// (collect_spans of its child). Pure; an empty list when no span asks for the decoration.
std::vector<DecorationRect> decoration_rects(const glyph_cache::CachedLine& line,
                                             const std::vector<const scene::TextSpan*>& spans, DecorationKind kind);

}  // namespace renderer_core::text_decorations
