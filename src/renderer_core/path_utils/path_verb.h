#pragma once
// Outline geometry as the renderers receive it: paths, shapes and glyph outlines alike are
// lists of verbs with 32-bit coordinates.

#include <cstdint>
#include <vector>

namespace renderer_core::path_utils {

// One outline command. Coordinates a variant does not use are ignored (builders leave them 0).
struct PathVerb {
    enum class Kind : uint32_t { MoveTo = 0, LineTo = 1, QuadTo = 2, CubicTo = 3, Close = 4 };
    Kind kind = Kind::MoveTo;
    // MoveTo/LineTo: (x1, y1) is the point. QuadTo: control (x1, y1), end (x2, y2).
    // CubicTo: controls (x1, y1), (x2, y2), end (x3, y3).
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;

    static PathVerb move_to(float x, float y) { return {Kind::MoveTo, x, y, 0, 0, 0, 0}; }
    static PathVerb line_to(float x, float y) { return {Kind::LineTo, x, y, 0, 0, 0, 0}; }
    static PathVerb quad_to(float cx, float cy, float x, float y) { return {Kind::QuadTo, cx, cy, x, y, 0, 0}; }
    static PathVerb cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
        return {Kind::CubicTo, c1x, c1y, c2x, c2y, x, y};
    }
    static PathVerb close() { return {Kind::Close, 0, 0, 0, 0, 0, 0}; }
    bool operator==(const PathVerb&) const = default;
};

using PathVerbs = std::vector<PathVerb>;

}  // namespace renderer_core::path_utils
