#pragma once
// PNG encoding of pixel maps: 8-bit RGBA with straight alpha (colour divided by alpha,
// rounded; fully transparent pixels become four zero bytes).

#include <cstdint>
#include <memory>
#include <span>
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

// Encodes pixel maps one after another into memory it keeps: once it has seen the largest map,
// encoding allocates nothing. Not for use by two threads at once; give each worker its own.
class PngEncoder {
public:
    explicit PngEncoder(PngOptions options = {});
    ~PngEncoder();
    PngEncoder(PngEncoder&&) noexcept;
    PngEncoder& operator=(PngEncoder&&) noexcept;

    // The complete PNG file of the pixel map, in the encoder's buffer: valid until the next
    // call. Fails as encode_png does.
    base::Result<std::span<const uint8_t>> encode(const render::Pixmap& pixmap);

private:
    struct Scratch;
    PngOptions options_;
    std::unique_ptr<Scratch> scratch_;  // compressor and buffers, made on first use
};

// The complete PNG file of the pixel map. Fails only when memory runs out or the compressor
// refuses its input ("PNG encoding failed: …").
base::Result<std::vector<uint8_t>> encode_png(const render::Pixmap& pixmap, const PngOptions& options = {});

// One row of premultiplied words as straight RGBA bytes (4 × words.size() bytes at `out`).
void unpremultiply_row(const uint32_t* words, size_t count, uint8_t* out);

}  // namespace renderer_raster::png
