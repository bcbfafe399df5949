#pragma once
// Synthetic laid-out lines for text drawing tests: glyphs are 8×8 squares, so what is drawn
// where does not depend on any font.

#include <memory>
#include <string>
#include <vector>

#include "renderer_core/glyph_cache/glyph_cache.h"
#include "renderer_core/scene/scene.h"

namespace renderer_raster::test {

namespace glyph_cache = renderer_core::glyph_cache;
namespace path_utils = renderer_core::path_utils;
namespace scene = renderer_core::scene;

inline scene::TextSpan text_span(const char* text, scene::Paint fill, bool own_fill = true) {
    scene::TextSpan s;
    s.text = scene::make_text(text);
    s.text_style.fill_color = own_fill ? scene::Inheritable<scene::Paint>::own(fill)
                                       : scene::Inheritable<scene::Paint>::inherited(fill);
    s.text_style.alpha.value = 1;
    return s;
}

// A top-level child ("tline") holding the spans.
inline scene::TextChild text_line(std::vector<scene::TextSpan> spans) {
    scene::TextGroup g;
    for (auto& s : spans) g.children.push_back(std::move(s));
    return g;
}

struct SquareGlyph {
    uint32_t span = 0;
    uint32_t byte = 0;  // cluster offset in the line text
};

// A line whose glyphs are 8×8 squares 10 apart from x = 0, top at 0, baseline at 8.
inline glyph_cache::SharedLine square_line(const std::vector<SquareGlyph>& glyphs, float height = 20) {
    auto line = std::make_shared<glyph_cache::CachedLine>();
    float x = 0;
    // Relative to the origin on the baseline, y up.
    auto square = std::make_shared<const path_utils::PathVerbs>(path_utils::PathVerbs{
        path_utils::PathVerb::move_to(0, 8), path_utils::PathVerb::line_to(8, 8), path_utils::PathVerb::line_to(8, 0),
        path_utils::PathVerb::line_to(0, 0), path_utils::PathVerb::close()});
    for (const SquareGlyph& g : glyphs) {
        glyph_cache::CachedGlyph cg;
        cg.outline = square;
        cg.span = g.span;
        cg.x = x;
        cg.baseline = 8;
        cg.origin_y = 8;
        cg.cluster_offset = g.byte;
        line->glyphs.push_back(std::move(cg));
        x += 10;
    }
    line->height = height;
    line->width = x;
    return line;
}

// n glyphs of span 0 with consecutive byte offsets.
inline glyph_cache::SharedLine square_line(int n, float height = 20) {
    std::vector<SquareGlyph> g;
    for (int i = 0; i < n; ++i) g.push_back({0, uint32_t(i)});
    return square_line(g, height);
}

}  // namespace renderer_raster::test
