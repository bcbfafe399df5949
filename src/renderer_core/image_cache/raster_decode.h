#pragma once
// Raster decoding for the image cache: PNG and JPEG, recognised by their signatures (not by a
// file name), converted to premultiplied 8-bit RGBA.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "renderer_core/image_cache/limits.h"

namespace renderer_core::image_cache {

struct RawPixmap {
    std::vector<std::uint8_t> pixels;  // RGBA, premultiplied, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes a PNG (palette transparency applied, no gamma correction, 16-bit channels reduced to
// 8) or a JPEG (greyscale, colour or CMYK) and premultiplies it. Nothing for other data, for
// damaged data, and for images of more than `max_pixels` pixels (refused before decoding).
std::optional<RawPixmap> decode_raster(std::string_view data, std::uint64_t max_pixels = kMaxImagePixels);

// R, G and B of each RGBA pixel become ⌊c × a / 255⌋; A is unchanged.
void premultiply(std::span<std::uint8_t> rgba);

// Premultiplied RGBA bytes rewritten in place as the cache stores rasters: each pixel one word
// 0xAARRGGBB in the machine's byte order (see Raster).
void rgba_to_native(std::span<std::uint8_t> pixels);

}  // namespace renderer_core::image_cache
