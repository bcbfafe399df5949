/*
 * Decodes PNG bytes with libspng into 8-bit RGBA whatever format the file stores, so that tests
 * can compare pixels directly. The header's own bit depth and colour type are kept beside them,
 * and a step that fails gives nothing.
 */
#include "server/png_support.h"

#include <spng.h>

#include <memory>

#include "server/subprocess_support.h"

namespace server::testing {

std::optional<Png> read_png(const std::filesystem::path& path) { return decode_png(read_file(path)); }

std::optional<Png> decode_png(std::string_view data) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    if (!ctx || spng_set_png_buffer(ctx.get(), data.data(), data.size()) != 0) return std::nullopt;
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
    size_t size = 0;
    // The buffer must have its final size before decoding; a 24 × 8 image needs 24 · 8 · 4 = 768
    // bytes.
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return std::nullopt;
    Png png{ihdr.width, ihdr.height, ihdr.bit_depth, ihdr.color_type, std::vector<uint8_t>(size)};
    if (spng_decode_image(ctx.get(), png.rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0) return std::nullopt;
    return png;
}

}  // namespace server::testing
