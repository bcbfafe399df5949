#pragma once
// Test helpers: draw a cached SVG with librsvg and cairo, and read pixels back.

#include <cstdint>
#include <vector>

#include "renderer_core/image_cache/image_cache.h"

namespace renderer_core::image_cache::testing {

// Cairo ARGB32 pixels (premultiplied 0xAARRGGBB) of the SVG drawn into a width × height viewport.
struct Drawn {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;

    std::uint32_t at(int x, int y) const { return argb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    // Pixels with any coverage.
    std::size_t ink() const;
};

Drawn draw_svg(const SvgTree& tree, int width, int height);

}  // namespace renderer_core::image_cache::testing
