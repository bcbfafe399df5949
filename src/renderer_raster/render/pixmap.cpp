/*
 * Creates, refills and exports pixel maps. Each path that allocates checks the size first, so a
 * refused size is reported by the return value and exhausted memory by an exception. A map being
 * refilled keeps its block while the new size suits `capacity_`.
 */
#include "renderer_raster/render/pixmap.h"

#include <algorithm>
#include <new>

namespace renderer_raster::render {

bool Pixmap::size_allowed(uint64_t width, uint64_t height) {
    // The sides are bounded before they are multiplied, so the 64-bit product cannot wrap.
    return width >= 1 && height >= 1 && width <= kMaxSurfaceSide && height <= kMaxSurfaceSide && width * height <= kMaxPixels;
}

std::optional<Pixmap> Pixmap::create(uint32_t width, uint32_t height) {
    if (!size_allowed(width, height)) return std::nullopt;
    auto* data = static_cast<uint32_t*>(std::calloc(size_t(width) * height, sizeof(uint32_t)));
    if (data == nullptr) throw std::bad_alloc();
    return Pixmap(width, height, data);
}

std::optional<Pixmap> Pixmap::create_filled(uint32_t width, uint32_t height, uint32_t word) {
    // A zero word needs no fill pass, as calloc already returns zeroed memory.
    if (word == 0) return create(width, height);
    if (!size_allowed(width, height)) return std::nullopt;
    size_t n = size_t(width) * height;
    auto* data = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
    if (data == nullptr) throw std::bad_alloc();
    std::fill(data, data + n, word);
    return Pixmap(width, height, data);
}

bool Pixmap::reset_filled(uint32_t width, uint32_t height, uint32_t word) {
    if (!size_allowed(width, height)) return false;
    const size_t n = size_t(width) * height;
    // Memory more than four times the need is given back, so one huge preview does not pin it.
    if (n > capacity_ || n < capacity_ / 4) {
        // The new block is complete before the old one is released, so a throw leaves this map
        // intact, but both exist for a moment.
        auto fresh = create_filled(width, height, word);
        if (!fresh) return false;
        *this = std::move(*fresh);
        return true;
    }
    // `capacity_` stays as it was, since it describes the block and not the current size. With a
    // capacity of 1000, sizes from 250 to 1000 pixels reuse it.
    width_ = width;
    height_ = height;
    std::fill(data_.get(), data_.get() + n, word);
    return true;
}

std::vector<uint8_t> Pixmap::to_rgba_bytes() const {
    std::vector<uint8_t> out(pixel_count() * 4);
    uint8_t* o = out.data();
    for (uint32_t w : words()) {
        PremulRgba p = unpack_word(w);
        *o++ = p.r;
        *o++ = p.g;
        *o++ = p.b;
        *o++ = p.a;
    }
    return out;
}

}  // namespace renderer_raster::render
