#pragma once
// The walk over a text node's laid-out lines shared by the raster and PDF renderers: partial
// reveal, syntax colouring of spans with an inherited fill, per-span offsets and transforms,
// vertical stacking of lines, and the underline and strike-through bars. The walk decides what
// is drawn where; a visitor draws it with its own colour rules.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "renderer_core/glyph_cache/glyph_cache.h"
#include "renderer_core/scene/scene.h"
#include "renderer_core/text_decorations/text_decorations.h"
#include "renderer_core/transform/affine_transform.h"

namespace renderer_raster::render {

using renderer_core::color::Color;
using renderer_core::path_utils::PathVerb;
using renderer_core::transform::AffineTransform;

// Syntax colouring of a text node: a language and a theme name.
struct Highlighting {
    std::string_view language;
    std::string_view theme;
};

// One glyph to draw. `transform` maps the glyph's line coordinates into text coordinates: the
// span's override transform, then its override offset, then the line's vertical position.
struct GlyphDraw {
    const renderer_core::scene::TextSpan& span;
    // The fill colour as chosen (a syntax colour, or the span's own solid colour or first
    // gradient stop), before any usable-colour rule; none: no fill.
    std::optional<Color> fill;
    AffineTransform transform;
    std::span<const PathVerb> outline;
};

// One decoration bar: the closed rectangle outline of `rect` (already at its position in the
// line) and the transform of its span, as for a glyph of that span.
struct DecorationDraw {
    const renderer_core::scene::TextSpan& span;
    const renderer_core::text_decorations::DecorationRect& rect;
    AffineTransform transform;
    std::span<const PathVerb> outline;
};

class TextVisitor {
public:
    virtual ~TextVisitor() = default;
    virtual void glyph(const GlyphDraw& g) = 0;
    virtual void decoration(const DecorationDraw& d) = 0;
};

// The number of glyphs drawn for a reveal fraction: floor(reveal × total) in 64 bits, saturated
// (negative and NaN give 0).
uint64_t visible_glyph_count(double reveal, uint64_t total);

// Walks lines paired with the top-level children (line i with child i, as far as both go).
// A child without spans is skipped: no glyph of it is counted or drawn and the lines after it
// do not move down. Glyphs are numbered in drawing order across lines; those numbered at or
// beyond the reveal count are skipped before anything is built for them. Each line's bars
// (underlines first, then strike-throughs) follow its glyphs and ignore the reveal. kx and ky
// are the fit factors of the text transform: override offsets are divided by them so that they
// stay in node units (a factor of magnitude ≤ 1e-6 drops that component).
void walk_text_lines(const std::vector<renderer_core::scene::TextChild>& children,
                     std::span<const renderer_core::glyph_cache::SharedLine> lines, float kx, float ky, double reveal,
                     const std::optional<Highlighting>& highlighting, TextVisitor& visitor);

}  // namespace renderer_raster::render
