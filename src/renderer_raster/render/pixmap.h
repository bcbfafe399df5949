#pragma once
// The raster renderer's image: premultiplied pixels kept as 32-bit words 0xAARRGGBB in the
// machine's byte order, which is what the rasteriser draws into directly. Conversions to
// bytes happen at the edges (PNG encoding, window words, tests).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace renderer_raster::render {

// One premultiplied pixel as bytes (a channel never exceeds alpha).
struct PremulRgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const PremulRgba&) const = default;
};

inline uint32_t pack_word(PremulRgba p) {
    return uint32_t(p.a) << 24 | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b);
}
inline PremulRgba unpack_word(uint32_t w) {
    return {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(w >> 24)};
}

// The most pixels a side a cairo image surface, and so the rasteriser, addresses.
inline constexpr uint32_t kMaxSurfaceSide = 32767;

class Pixmap {
public:
    // The rasteriser addresses at most kMaxSurfaceSide pixels a side, and 2^28 pixels (1 GiB) is
    // the most a single frame may take, however large a preview scale asks for.
    static constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

    // Whether a pixel map of this size may be created (both sides in 1..kMaxSurfaceSide, at most
    // kMaxPixels pixels).
    static bool size_allowed(uint64_t width, uint64_t height);

    // A new all-zero (transparent black) pixel map; none when the size is not allowed. Throws
    // std::bad_alloc when the memory cannot be had, so that running out of memory is not
    // mistaken for a bad size.
    static std::optional<Pixmap> create(uint32_t width, uint32_t height);
    // A new pixel map with every pixel set to `word` (not zeroed first); none as for create.
    static std::optional<Pixmap> create_filled(uint32_t width, uint32_t height, uint32_t word);

    // Makes this map width × height with every pixel set to `word`, keeping its memory when
    // that holds enough pixels (and is not far larger than needed). False, with the map
    // unchanged, when the size is not allowed; std::bad_alloc, with the map unchanged, when new
    // memory cannot be had.
    bool reset_filled(uint32_t width, uint32_t height, uint32_t word);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    size_t pixel_count() const { return size_t(width_) * height_; }

    // Rows top to bottom, no padding: word (y · width + x).
    std::span<uint32_t> words() { return {data_.get(), pixel_count()}; }
    std::span<const uint32_t> words() const { return {data_.get(), pixel_count()}; }
    std::span<uint32_t> row(uint32_t y) { return words().subspan(size_t(y) * width_, width_); }
    std::span<const uint32_t> row(uint32_t y) const { return words().subspan(size_t(y) * width_, width_); }

    PremulRgba pixel(uint32_t x, uint32_t y) const { return unpack_word(data_[size_t(y) * width_ + x]); }
    // Every pixel as premultiplied R, G, B, A bytes, rows top to bottom.
    std::vector<uint8_t> to_rgba_bytes() const;

private:
    struct FreeDeleter {
        void operator()(uint32_t* p) const { std::free(p); }
    };
    Pixmap(uint32_t w, uint32_t h, uint32_t* data) : width_(w), height_(h), capacity_(size_t(w) * h), data_(data) {}

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    size_t capacity_ = 0;  // pixels the memory holds; at least width_ × height_
    std::unique_ptr<uint32_t[], FreeDeleter> data_;  // calloc'ed: large maps start as untouched zero pages
};

}  // namespace renderer_raster::render
