#pragma once
// PNG encoding of pixel maps: 8-bit RGBA with straight alpha (colour divided by alpha,
// rounded; fully transparent pixels become four zero bytes).

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "renderer_raster/render/pixmap.h"

namespace renderer_raster::png {

// The PNG row filter applied to every row.
enum class RowFilter : uint8_t { None = 0, Sub = 1, Up = 2 };

// Encoder tuning. The defaults are the measured best trade of speed against size for rendered
// frames (bench/renderer_raster/png_bench.cpp).
struct PngOptions {
    int level = 1;  // deflate level, 0..12
    RowFilter filter = RowFilter::None;
};

// The complete PNG file of the pixel map. Fails only when memory runs out or the compressor
// refuses its input ("PNG encoding failed: …").
base::Result<std::vector<uint8_t>> encode_png(const render::Pixmap& pixmap, const PngOptions& options = {});

// One row of premultiplied words as straight RGBA bytes (4 × words.size() bytes at `out`).
void unpremultiply_row(const uint32_t* words, size_t count, uint8_t* out);

}  // namespace renderer_raster::png
