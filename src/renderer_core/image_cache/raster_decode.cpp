// The one file that speaks libspng and TurboJPEG.
#include "renderer_core/image_cache/raster_decode.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <spng.h>
#include <turbojpeg.h>

namespace renderer_core::image_cache {
namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Ancillary chunks (text, ICC profiles) held in memory while decoding.
constexpr std::size_t kPngChunkLimit = std::size_t(64) << 20;

bool is_png(std::string_view d) { return d.size() >= 8 && std::memcmp(d.data(), kPngSignature, 8) == 0; }
bool is_jpeg(std::string_view d) {
    return d.size() >= 3 && std::uint8_t(d[0]) == 0xFF && std::uint8_t(d[1]) == 0xD8 && std::uint8_t(d[2]) == 0xFF;
}

bool too_many_pixels(std::uint64_t w, std::uint64_t h, std::uint64_t max_pixels) {
    return w == 0 || h == 0 || w * h > max_pixels;
}

struct SpngFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
struct TjFree {
    void operator()(void* h) const { tjDestroy(h); }
};

std::uint32_t read_u32(std::string_view d, std::size_t at) {
    auto b = [&](std::size_t i) { return std::uint32_t(std::uint8_t(d[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The bytes of compressed image data (IDAT chunks) present in the file, as far as its chunks can
// be walked.
std::uint64_t png_data_bytes(std::string_view d) {
    std::uint64_t total = 0;
    for (std::size_t at = 8; at + 8 <= d.size();) {
        std::uint64_t length = read_u32(d, at);
        if (d.substr(at + 4, 4) == "IDAT") total += std::min<std::uint64_t>(length, d.size() - at - 8);
        at += 12 + length;
    }
    return total;
}

// Whether the file holds enough compressed data for the pixels its header claims. Deflate packs
// at most 1032 bytes into one, so a header claiming more than that ratio allows is a truncated
// or forged file, refused before anything of its claimed size is allocated.
bool png_data_can_fill(std::string_view d, const spng_ihdr& ihdr) {
    unsigned channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR          ? 3
                        : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                        : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                             : 1;
    std::uint64_t raw_bits = std::uint64_t(ihdr.width) * ihdr.height * channels * ihdr.bit_depth;
    constexpr std::uint64_t kMaxDeflateRatio = 1032;
    return png_data_bytes(d) * kMaxDeflateRatio + 1024 >= raw_bits / 8;
}

std::optional<RawPixmap> decode_png(std::string_view data, std::uint64_t max_pixels) {
    std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
    if (!ctx) return std::nullopt;
    // libspng refuses dimensions above its own limits before any allocation; the pixel count is
    // checked below.
    constexpr std::uint32_t kSide = 1u << 28;
    if (spng_set_image_limits(ctx.get(), kSide, kSide) != 0) return std::nullopt;
    if (spng_set_chunk_limits(ctx.get(), kPngChunkLimit, kPngChunkLimit) != 0) return std::nullopt;
    if (spng_set_png_buffer(ctx.get(), data.data(), data.size()) != 0) return std::nullopt;
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
    if (too_many_pixels(ihdr.width, ihdr.height, max_pixels)) return std::nullopt;
    if (!png_data_can_fill(data, ihdr)) return std::nullopt;
    std::size_t size = 0;
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return std::nullopt;
    const std::size_t row_bytes = std::size_t(ihdr.width) * 4;
    if (size != row_bytes * ihdr.height) return std::nullopt;
    RawPixmap out{{}, ihdr.width, ihdr.height};
    // SPNG_DECODE_TRNS applies tRNS (palette and colour-key transparency); without
    // SPNG_DECODE_GAMMA no gamma correction is made.
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        out.pixels.resize(size);
        if (spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
            return std::nullopt;
    } else {
        // Row by row, the buffer growing with the rows decoded: data that ends early fails
        // having cost what it held, not the size its header claims.
        if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
            return std::nullopt;
        for (std::size_t y = 0; y < ihdr.height; ++y) {
            if (out.pixels.capacity() < (y + 1) * row_bytes)
                out.pixels.reserve(std::min(size, std::max(2 * out.pixels.capacity(), 16 * row_bytes)));
            out.pixels.resize((y + 1) * row_bytes);
            int rc = spng_decode_row(ctx.get(), out.pixels.data() + y * row_bytes, row_bytes);
            if (rc != 0 && !(rc == SPNG_EOI && y + 1 == ihdr.height)) return std::nullopt;
        }
    }
    premultiply(out.pixels);
    return out;
}

// Adobe's APP14 marker before the first scan: CMYK data of such files is stored inverted.
bool has_adobe_marker(std::string_view d) {
    std::size_t i = 2;
    while (i + 4 <= d.size()) {
        if (std::uint8_t(d[i]) != 0xFF) return false;
        std::uint8_t marker = std::uint8_t(d[i + 1]);
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return false;  // start of scan, end of image
        std::size_t len = std::size_t(std::uint8_t(d[i + 2])) << 8 | std::uint8_t(d[i + 3]);
        if (len < 2) return false;
        if (marker == 0xEE && len >= 7 && i + 9 <= d.size() && d.substr(i + 4, 5) == "Adobe") return true;
        i += 2 + len;
    }
    return false;
}

void cmyk_to_rgba(std::vector<std::uint8_t>& px, bool inverted) {
    for (std::size_t i = 0; i + 4 <= px.size(); i += 4) {
        unsigned c = px[i], m = px[i + 1], y = px[i + 2], k = px[i + 3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        // Now each value is the share of light the ink lets through.
        px[i] = std::uint8_t(c * k / 255);
        px[i + 1] = std::uint8_t(m * k / 255);
        px[i + 2] = std::uint8_t(y * k / 255);
        px[i + 3] = 255;
    }
}

std::optional<RawPixmap> decode_jpeg(std::string_view data, std::uint64_t max_pixels) {
    std::unique_ptr<void, TjFree> tj(tjInitDecompress());
    if (!tj) return std::nullopt;
    auto* buf = reinterpret_cast<const unsigned char*>(data.data());
    auto len = static_cast<unsigned long>(data.size());
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), buf, len, &w, &h, &subsamp, &colorspace) != 0) return std::nullopt;
    if (w <= 0 || h <= 0 || too_many_pixels(std::uint64_t(w), std::uint64_t(h), max_pixels)) return std::nullopt;
    bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    RawPixmap out{std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h) * 4), std::uint32_t(w), std::uint32_t(h)};
    // TJFLAG_LIMITSCANS bounds the work a progressive file with endless scans can cause.
    int rc = tjDecompress2(tj.get(), buf, len, out.pixels.data(), w, 0, h, cmyk ? TJPF_CMYK : TJPF_RGBA,
                           TJFLAG_LIMITSCANS);
    // Warnings (e.g. "extraneous bytes before marker", a truncated last scan) still leave a
    // decoded image, as other viewers show it.
    if (rc != 0 && tjGetErrorCode(tj.get()) != TJERR_WARNING) return std::nullopt;
    if (cmyk) cmyk_to_rgba(out.pixels, has_adobe_marker(data));
    // Alpha is 255 everywhere: premultiplying would change nothing.
    return out;
}

}  // namespace

void premultiply(std::span<std::uint8_t> rgba) {
    // Two channels per 32-bit word: c × a ≤ 65025 fits a 16-bit lane, and
    // ⌊x / 255⌋ = (x + 1 + (x >> 8)) >> 8 holds exactly for every such x without a carry
    // leaving the lane.
    const std::size_t n = rgba.size() / 4;
    std::uint8_t* p = rgba.data();
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        std::uint32_t a = p[3];
        if (a == 255) continue;  // unchanged; most pixels of most images
        std::uint32_t rb = (std::uint32_t(p[0]) | std::uint32_t(p[2]) << 16) * a;
        std::uint32_t g = std::uint32_t(p[1]) * a;
        rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
        g = (g + 1 + (g >> 8)) >> 8;
        p[0] = std::uint8_t(rb);
        p[1] = std::uint8_t(g);
        p[2] = std::uint8_t(rb >> 16);
    }
}

void rgba_to_native(std::span<std::uint8_t> pixels) {
    std::uint8_t* p = pixels.data();
    for (std::size_t i = 0, n = pixels.size() / 4; i < n; ++i, p += 4) {
        const std::uint32_t word = std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        std::memcpy(p, &word, 4);
    }
}

std::optional<RawPixmap> decode_raster(std::string_view data, std::uint64_t max_pixels) {
    if (is_png(data)) return decode_png(data, max_pixels);
    if (is_jpeg(data)) return decode_jpeg(data, max_pixels);
    return std::nullopt;
}

}  // namespace renderer_core::image_cache
