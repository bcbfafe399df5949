// Halved copies of raster images, made once per image and level.

#include <cstring>
#include <new>

#include "renderer_core/image_cache/image_cache.h"

namespace renderer_core::image_cache {
namespace {

// The rounded per-byte average of two or four pixel words. Each word is split into its even and
// odd bytes, 16 bits a byte, so that four bytes and the rounding term add up without a carry
// between lanes.
inline std::uint32_t average2(std::uint32_t p, std::uint32_t q) {
    constexpr std::uint32_t m = 0x00FF00FFu;
    std::uint32_t even = (p & m) + (q & m) + 0x00010001u;
    std::uint32_t odd = ((p >> 8) & m) + ((q >> 8) & m) + 0x00010001u;
    return ((even >> 1) & m) | (((odd >> 1) & m) << 8);
}
inline std::uint32_t average4(std::uint32_t p, std::uint32_t q, std::uint32_t r, std::uint32_t s) {
    constexpr std::uint32_t m = 0x00FF00FFu;
    std::uint32_t even = (p & m) + (q & m) + (r & m) + (s & m) + 0x00020002u;
    std::uint32_t odd = ((p >> 8) & m) + ((q >> 8) & m) + ((r >> 8) & m) + ((s >> 8) & m) + 0x00020002u;
    return ((even >> 2) & m) | (((odd >> 2) & m) << 8);
}

inline std::uint32_t load(const std::uint8_t* row, std::uint32_t x) {
    std::uint32_t w;
    std::memcpy(&w, row + std::size_t(x) * 4, 4);
    return w;
}

// One level down from `from`: ⌈w / 2⌉ × ⌈h / 2⌉ pixels. Averaging premultiplied values keeps
// every colour byte at or below its alpha.
std::vector<std::uint8_t> halve(const ReducedCopies::Level& from) {
    const std::uint32_t w = from.width, h = from.height;
    const std::uint32_t ow = w / 2 + w % 2, oh = h / 2 + h % 2;
    std::vector<std::uint8_t> out(std::size_t(ow) * oh * 4);
    auto* dst = reinterpret_cast<std::uint32_t*>(out.data());
    const std::size_t stride = std::size_t(w) * 4;
    for (std::uint32_t oy = 0; oy < oh; ++oy) {
        const std::uint8_t* r0 = from.pixels + std::size_t(2 * oy) * stride;
        const std::uint8_t* r1 = 2 * oy + 1 < h ? r0 + stride : nullptr;
        std::uint32_t* d = dst + std::size_t(oy) * ow;
        const std::uint32_t pairs = w / 2;
        if (r1) {
            for (std::uint32_t x = 0; x < pairs; ++x)
                d[x] = average4(load(r0, 2 * x), load(r0, 2 * x + 1), load(r1, 2 * x), load(r1, 2 * x + 1));
            if (w % 2) d[pairs] = average2(load(r0, w - 1), load(r1, w - 1));
        } else {
            for (std::uint32_t x = 0; x < pairs; ++x) d[x] = average2(load(r0, 2 * x), load(r0, 2 * x + 1));
            if (w % 2) d[pairs] = load(r0, w - 1);
        }
    }
    return out;
}

}  // namespace

ReducedCopies& ReducedCopies::operator=(const ReducedCopies&) noexcept {
    std::lock_guard lock(mutex_);
    levels_.clear();
    return *this;
}

std::optional<ReducedCopies::Level> ReducedCopies::level(const std::uint8_t* pixels, std::uint32_t width,
                                                         std::uint32_t height, unsigned k) const {
    if (pixels == nullptr || width == 0 || height == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    Level at{pixels, width, height};
    for (unsigned i = 1; i <= k; ++i) {
        if (levels_.size() < i) {
            try {
                levels_.push_back(halve(at));
            } catch (const std::bad_alloc&) {
                return std::nullopt;
            }
        }
        // A vector's buffer stays where it is when the list of levels grows.
        at = {levels_[i - 1].data(), at.width / 2 + at.width % 2, at.height / 2 + at.height % 2};
    }
    return at;
}

}  // namespace renderer_core::image_cache
