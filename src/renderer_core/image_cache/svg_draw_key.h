#pragma once
// The key of a parse or a draw of some bytes, which verdicts and kept pixels go by. Internal to the
// image cache.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "renderer_core/image_cache/svg_verdict_cache.h"

namespace renderer_core::image_cache {

// A parse (no draw numbers) or one draw of some bytes. Numbers are compared by their bits, so a
// verdict passes only to the very same draw.
struct SvgDrawKey {
    SvgDigest digest;
    std::uint64_t max_bytes = 0;
    bool draw = false;
    std::uint64_t fonts = 0;  // draws only: text is laid out with them
    SvgTarget target = SvgTarget::Raster;
    // xx, yx, xy, yy, the viewport, the surface size and (when it matters) x0 and y0.
    std::array<std::uint64_t, 12> numbers{};
    bool operator==(const SvgDrawKey&) const = default;
};

struct SvgDrawKeyHash {
    std::size_t operator()(const SvgDrawKey& k) const {
        std::uint64_t h;
        std::memcpy(&h, k.digest.value.data(), sizeof h);  // already uniform
        auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001B3ull + (h >> 29); };
        mix(k.max_bytes);
        mix(k.fonts);
        mix(std::uint64_t(k.draw) << 8 | std::uint64_t(k.target));
        for (std::uint64_t v : k.numbers) mix(v);
        return std::size_t(h);
    }
};

inline SvgDrawKey parse_key(const SvgDigest& digest, std::uint64_t max_bytes) { return SvgDrawKey{digest, max_bytes}; }

inline SvgDrawKey draw_key(const SvgSubject& s, const SvgDrawSpec& draw, bool translation_matters) {
    SvgDrawKey k{s.digest, s.max_bytes, true, s.fonts_key, draw.target};
    const double numbers[] = {draw.xx,
                              draw.yx,
                              draw.xy,
                              draw.yy,
                              draw.viewport.x,
                              draw.viewport.y,
                              draw.viewport.width,
                              draw.viewport.height,
                              double(draw.width),
                              double(draw.height),
                              translation_matters ? draw.x0 : 0.0,
                              translation_matters ? draw.y0 : 0.0};
    for (std::size_t i = 0; i < k.numbers.size(); ++i) k.numbers[i] = std::bit_cast<std::uint64_t>(numbers[i]);
    return k;
}

}  // namespace renderer_core::image_cache
