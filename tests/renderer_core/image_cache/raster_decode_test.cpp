#include "renderer_core/image_cache/raster_decode.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <turbojpeg.h>

#include <random>

#include "renderer_core/image_cache/fixture_files.h"

namespace renderer_core::image_cache {
namespace {

using testing::kFixtures;
using testing::read_bytes;

// A JPEG of a flat colour, made with TurboJPEG. `channels` is 3 (RGB), 1 (grey) or 4 (CMYK).
std::string make_jpeg(int w, int h, std::vector<std::uint8_t> pixel, int pixel_format, int subsamp) {
    std::vector<std::uint8_t> src;
    for (int i = 0; i < w * h; ++i) src.insert(src.end(), pixel.begin(), pixel.end());
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(tj, src.data(), w, 0, h, pixel_format, &out, &size, subsamp, 95, 0);
    std::string bytes = rc == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// A PNG of `rows` rows of random RGBA pixels (incompressible), made with libspng.
std::string make_png(std::uint32_t width, std::uint32_t rows) {
    std::vector<std::uint8_t> px(std::size_t(width) * rows * 4);
    std::mt19937 rng(7);
    for (auto& b : px) b = std::uint8_t(rng());
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{width, rows, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t len = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx, &len, &err);
    std::string out(static_cast<char*>(buf), len);
    free(buf);
    spng_ctx_free(ctx);
    return out;
}

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes) {
        c ^= std::uint8_t(ch);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// `png` with its header claiming `height` rows (and a matching checksum), its data unchanged.
std::string claim_height(std::string png, std::uint32_t height) {
    for (int i = 0; i < 4; ++i) png[20 + i] = char(height >> (24 - 8 * i));
    std::uint32_t crc = crc32(std::string_view(png).substr(12, 17));
    for (int i = 0; i < 4; ++i) png[29 + i] = char(crc >> (24 - 8 * i));
    return png;
}

void expect_flat(const RawPixmap& px, std::array<int, 4> rgba, int tolerance) {
    for (std::size_t i = 0; i < px.pixels.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            ASSERT_NEAR(px.pixels[i + std::size_t(c)], rgba[std::size_t(c)], tolerance) << "byte " << i + std::size_t(c);
}

TEST(RasterDecode, JpegColourGreyAndCmyk) {
    std::string rgb = make_jpeg(16, 8, {200, 60, 30}, TJPF_RGB, TJSAMP_444);
    ASSERT_FALSE(rgb.empty());
    auto px = decode_raster(rgb);
    ASSERT_TRUE(px);
    EXPECT_EQ(px->width, 16u);
    EXPECT_EQ(px->height, 8u);
    expect_flat(*px, {200, 60, 30, 255}, 3);

    auto grey = decode_raster(make_jpeg(8, 8, {90}, TJPF_GRAY, TJSAMP_GRAY));
    ASSERT_TRUE(grey);
    expect_flat(*grey, {90, 90, 90, 255}, 2);

    // CMYK files are converted, not refused. TurboJPEG writes them with Adobe's marker, whose
    // convention stores inverted ink: (255, 0, 255, 255) is magenta ink only.
    auto cmyk = decode_raster(make_jpeg(8, 8, {255, 0, 255, 255}, TJPF_CMYK, TJSAMP_444));
    ASSERT_TRUE(cmyk);
    expect_flat(*cmyk, {255, 0, 255, 255}, 4);
    auto dark = decode_raster(make_jpeg(8, 8, {255, 255, 255, 128}, TJPF_CMYK, TJSAMP_444));
    ASSERT_TRUE(dark);
    expect_flat(*dark, {128, 128, 128, 255}, 4);
}

TEST(RasterDecode, OversizeHeadersAreRefusedBeforeDecoding) {
    // A JPEG whose frame header claims 65000 × 65000 pixels (4.2 × 10^9).
    std::string jpeg = make_jpeg(8, 8, {1, 2, 3}, TJPF_RGB, TJSAMP_444);
    std::size_t sof = jpeg.find("\xFF\xC0", 2);
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 5] = char(0xFD), jpeg[sof + 6] = char(0xE8);  // height
    jpeg[sof + 7] = char(0xFD), jpeg[sof + 8] = char(0xE8);  // width
    EXPECT_FALSE(decode_raster(jpeg));
    EXPECT_FALSE(decode_raster(read_bytes(kFixtures + "huge_header.png")));

    // The bound counts pixels: 3 pixels pass a bound of 3 and fail one of 2.
    std::string png = read_bytes(kFixtures + "premultiply.png");
    EXPECT_TRUE(decode_raster(png, 3));
    EXPECT_FALSE(decode_raster(png, 2));
    std::string small_jpeg = make_jpeg(4, 4, {1, 2, 3}, TJPF_RGB, TJSAMP_444);
    EXPECT_TRUE(decode_raster(small_jpeg, 16));
    EXPECT_FALSE(decode_raster(small_jpeg, 15));
}

TEST(RasterDecode, UnknownOrDamagedDataGivesNothing) {
    std::string png = read_bytes(kFixtures + "premultiply.png");
    const std::string cases[] = {
        "",
        "GIF89a....",
        png.substr(0, 8),               // signature only
        png.substr(0, png.size() - 20),  // cut inside the image data
        std::string("\xFF\xD8\xFF\xE0", 4) + std::string(40, 'x'),
    };
    for (const std::string& c : cases) EXPECT_FALSE(decode_raster(c)) << c.size() << " bytes";
}

// A header that claims more rows than the file holds fails without filling the claimed size.
TEST(RasterDecode, DataThatEndsBeforeTheClaimedRowsFails) {
    std::string whole = make_png(1024, 64);
    ASSERT_TRUE(decode_raster(whole));
    // Compressed data far too short for the claim: refused from the header and the chunk sizes.
    std::string tiny = claim_height(make_png(1, 1), 16384);
    tiny.replace(16, 4, std::string("\x00\x00\x40\x00", 4));  // 16384 wide as well
    std::uint32_t crc = crc32(std::string_view(tiny).substr(12, 17));
    for (int i = 0; i < 4; ++i) tiny[29 + i] = char(crc >> (24 - 8 * i));
    EXPECT_LT(tiny.size(), 100u);
    EXPECT_FALSE(decode_raster(tiny));
    // Enough data for the ratio, but it ends after 64 of 1024 rows: decoding stops there.
    EXPECT_FALSE(decode_raster(claim_height(whole, 1024)));
}

TEST(RasterDecode, PremultiplyTruncates) {
    struct Case {
        std::array<std::uint8_t, 4> in, out;
    };
    const Case cases[] = {
        {{200, 100, 50, 128}, {100, 50, 25, 128}},
        {{10, 20, 30, 0}, {0, 0, 0, 0}},
        {{1, 2, 3, 255}, {1, 2, 3, 255}},
        {{255, 255, 254, 1}, {1, 1, 0, 1}},
        {{255, 128, 127, 254}, {254, 127, 126, 254}},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 4> px = c.in;
        premultiply(px);
        EXPECT_EQ(px, c.out) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]);
    }
    // Every channel value against every alpha, in every channel position.
    std::vector<std::uint8_t> all;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) all.insert(all.end(), {std::uint8_t(c), std::uint8_t(255 - c), std::uint8_t(c), std::uint8_t(a)});
    premultiply(all);
    for (std::size_t i = 0; i < all.size(); i += 4) {
        unsigned a = all[i + 3], c = unsigned(i / 4 % 256);
        ASSERT_EQ(all[i], c * a / 255) << c << " " << a;
        ASSERT_EQ(all[i + 1], (255 - c) * a / 255) << c << " " << a;
        ASSERT_EQ(all[i + 2], c * a / 255) << c << " " << a;
    }
}

}  // namespace
}  // namespace renderer_core::image_cache
