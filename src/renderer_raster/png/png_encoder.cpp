#include "renderer_raster/png/png_encoder.h"

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace renderer_raster::png {
namespace {

// straight = round(c × 255 / a), for every (a, c) with c ≤ a; indexed [a][c].
struct UnpremultiplyTable {
    std::array<std::array<uint8_t, 256>, 256> v{};
    UnpremultiplyTable() {
        for (uint32_t a = 1; a < 256; ++a) {
            for (uint32_t c = 0; c < 256; ++c) {
                uint32_t s = (c * 255 + a / 2) / a;
                v[a][c] = uint8_t(s > 255 ? 255 : s);
            }
        }
    }
};

const UnpremultiplyTable& table() {
    static const UnpremultiplyTable t;
    return t;
}

void unpremultiply_slow(const uint32_t* words, size_t count, uint8_t* out, const UnpremultiplyTable& t) {
    for (size_t i = 0; i < count; ++i, out += 4) {
        uint32_t w = words[i];
        uint32_t a = w >> 24;
        uint8_t r = uint8_t(w >> 16), g = uint8_t(w >> 8), b = uint8_t(w);
        if (a != 255) {
            const auto& row = t.v[a];  // row 0 is all zeros: transparent pixels lose their colour
            r = row[r];
            g = row[g];
            b = row[b];
        }
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = uint8_t(a);
    }
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t[], FreeDeleter>;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void put_u32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Writes the chunk header (length, type) at `p`; the data follows at p + 8.
void chunk_header(uint8_t* p, uint32_t length, const char* type) {
    put_u32(p, length);
    std::memcpy(p + 4, type, 4);
}
// Writes the CRC of a chunk whose header starts at `p` and whose data is `length` bytes.
void chunk_crc(uint8_t* p, uint32_t length) {
    put_u32(p + 8 + length, uint32_t(libdeflate_crc32(0, p + 4, size_t(length) + 4)));
}

base::Error encode_error(const char* why) { return base::Error::format("PNG encoding failed: {}", why); }

// Memory that grows to the largest size asked of it and is kept, not zero-filled; memory more
// than four times the need is given back.
class ScratchBuffer {
public:
    // At least n bytes, or nullptr when they cannot be had (the old memory is then gone too).
    uint8_t* reserve(size_t n) {
        if (n > capacity_ || n < capacity_ / 4) {
            data_.reset();
            data_.reset(static_cast<uint8_t*>(std::malloc(std::max<size_t>(n, 1))));
            capacity_ = data_ ? n : 0;
        }
        return data_.get();
    }

private:
    Buffer data_;
    size_t capacity_ = 0;
};

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kIhdrSize = 8 + 13 + 4;
constexpr size_t kIdatAt = sizeof(kSignature) + kIhdrSize;

// The straight-alpha rows of the map, each behind its filter byte, into `raw`; `rows` holds two
// rows of scratch.
void filter_rows(const render::Pixmap& pixmap, RowFilter filter, uint8_t* raw, uint8_t* rows) {
    const uint32_t width = pixmap.width();
    const size_t row_bytes = size_t(width) * 4;
    uint8_t* cur = rows;
    uint8_t* prev = rows + row_bytes;
    for (uint32_t y = 0; y < pixmap.height(); ++y) {
        uint8_t* line = raw + y * (row_bytes + 1);
        uint8_t* dst = line + 1;
        const uint32_t* src = pixmap.row(y).data();
        if (filter == RowFilter::None) {
            line[0] = uint8_t(RowFilter::None);
            unpremultiply_row(src, width, dst);
            continue;
        }
        unpremultiply_row(src, width, cur);
        if (filter == RowFilter::Sub) {
            line[0] = uint8_t(RowFilter::Sub);
            std::memcpy(dst, cur, 4);
            for (size_t i = 4; i < row_bytes; ++i) dst[i] = uint8_t(cur[i] - cur[i - 4]);
        } else if (y == 0) {
            line[0] = uint8_t(RowFilter::None);  // nothing above the first row
            std::memcpy(dst, cur, row_bytes);
        } else {
            line[0] = uint8_t(RowFilter::Up);
            for (size_t i = 0; i < row_bytes; ++i) dst[i] = uint8_t(cur[i] - prev[i]);
        }
        std::swap(cur, prev);
    }
}

// Writes the signature, IHDR, the IDAT header and CRC around `packed` compressed bytes already
// at kIdatAt + 8, and IEND; returns the file size.
size_t write_chunks(uint8_t* p, uint32_t width, uint32_t height, size_t packed) {
    std::memcpy(p, kSignature, sizeof(kSignature));
    uint8_t* ihdr = p + sizeof(kSignature);
    chunk_header(ihdr, 13, "IHDR");
    put_u32(ihdr + 8, width);
    put_u32(ihdr + 12, height);
    ihdr[16] = 8;  // bits per channel
    ihdr[17] = 6;  // RGBA
    ihdr[18] = 0;  // deflate
    ihdr[19] = 0;  // adaptive filtering (per-row filter byte)
    ihdr[20] = 0;  // no interlace
    chunk_crc(ihdr, 13);

    uint8_t* idat = p + kIdatAt;
    chunk_header(idat, uint32_t(packed), "IDAT");
    chunk_crc(idat, uint32_t(packed));

    uint8_t* iend = idat + 8 + packed + 4;
    chunk_header(iend, 0, "IEND");
    chunk_crc(iend, 0);
    return size_t(iend + 12 - p);
}

}  // namespace

void unpremultiply_row(const uint32_t* words, size_t count, uint8_t* out) {
    const auto& t = table();
    size_t i = 0;
#if defined(__SSE2__)
    // Opaque pixels (most of a frame) only need their bytes reordered: 0xAARRGGBB in memory is
    // B, G, R, A; swapping the R and B bytes of each word gives R, G, B, A.
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    const __m128i keep = _mm_set1_epi32(0xFF00FF00);
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; i + 4 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) != 0xFFFF) {
            unpremultiply_slow(words + i, 4, out + i * 4, t);
            continue;
        }
        __m128i swapped = _mm_or_si128(_mm_and_si128(v, keep),
                                       _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                    _mm_slli_epi32(_mm_and_si128(v, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), swapped);
    }
#endif
    unpremultiply_slow(words + i, count - i, out + i * 4, t);
}

struct PngEncoder::Scratch {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
    ScratchBuffer raw;   // filtered scanlines: one filter byte, then the row
    ScratchBuffer rows;  // current and previous unfiltered row
    ScratchBuffer file;  // the PNG file, compressed straight into place
};

PngEncoder::PngEncoder(PngOptions options) : options_(options) {}
PngEncoder::~PngEncoder() = default;
PngEncoder::PngEncoder(PngEncoder&&) noexcept = default;
PngEncoder& PngEncoder::operator=(PngEncoder&&) noexcept = default;

base::Result<std::span<const uint8_t>> PngEncoder::encode(const render::Pixmap& pixmap) {
    if (!scratch_) {
        scratch_.reset(new (std::nothrow) Scratch);
        if (!scratch_) return encode_error("out of memory");
    }
    Scratch& s = *scratch_;
    const uint32_t width = pixmap.width(), height = pixmap.height();
    const size_t row_bytes = size_t(width) * 4;
    const size_t raw_size = (row_bytes + 1) * height;

    uint8_t* raw = s.raw.reserve(raw_size);
    uint8_t* rows = s.rows.reserve(row_bytes * 2);
    if (!raw || !rows) return encode_error("out of memory");
    filter_rows(pixmap, options_.filter, raw, rows);

    if (!s.compressor) {
        s.compressor.reset(libdeflate_alloc_compressor(options_.level));
        if (!s.compressor) return encode_error("invalid compression level or out of memory");
    }
    // Compressed straight into place behind the IDAT header; the buffer is not zero-filled.
    const size_t bound = libdeflate_zlib_compress_bound(s.compressor.get(), raw_size);
    uint8_t* file = s.file.reserve(kIdatAt + 8 + bound + 4 + 12);
    if (!file) return encode_error("out of memory");
    size_t packed = libdeflate_zlib_compress(s.compressor.get(), raw, raw_size, file + kIdatAt + 8, bound);
    // The largest frame (2^28 pixels) compresses to well under 2^31 bytes, so one IDAT holds it.
    if (packed == 0 || packed > 0x7FFFFFFFu) return encode_error("compressor output does not fit");
    size_t size = write_chunks(file, width, height, packed);
    return std::span<const uint8_t>(file, size);
}

base::Result<std::vector<uint8_t>> encode_png(const render::Pixmap& pixmap, const PngOptions& options) {
    PngEncoder encoder(options);
    VL_TRY(std::span<const uint8_t> file, encoder.encode(pixmap));
    try {
        return std::vector<uint8_t>(file.begin(), file.end());
    } catch (const std::bad_alloc&) {
        return encode_error("out of memory");
    }
}

}  // namespace renderer_raster::png
