/*
 * Encodes pixel maps to PNG and reads the bytes back with libspng, comparing the dimensions,
 * format and straight-alpha pixels with expected values. Hand-picked premultiplied colours and a
 * random image take the whole path through the encoder and the decoder, while the exhaustive
 * rounding check calls the row conversion directly. The remaining tests look at the chunk layout
 * of the raw file and at the error for a compression level that is refused.
 */
#include "renderer_raster/png/png_encoder.h"

#include <spng.h>

#include <gtest/gtest.h>

#include <random>

namespace renderer_raster::png {
namespace {

using render::Pixmap;
using render::PremulRgba;

struct Decoded {
    uint32_t width = 0, height = 0;
    uint8_t bit_depth = 0, color_type = 0;
    std::vector<uint8_t> rgba;
};

// Decodes with libspng, which checks every chunk CRC and the zlib checksum.
std::optional<Decoded> decode(const std::vector<uint8_t>& png) {
    // Each step runs only if `ok` still holds, so a failure skips the later calls but still
    // reaches the single spng_ctx_free.
    spng_ctx* ctx = spng_ctx_new(0);
    Decoded d;
    bool ok = spng_set_png_buffer(ctx, png.data(), png.size()) == 0;
    spng_ihdr ihdr{};
    ok = ok && spng_get_ihdr(ctx, &ihdr) == 0;
    size_t size = 0;
    // The output size depends on the requested format: four bytes a pixel for RGBA8, whatever the
    // file stores. The buffer must have this size before the image is decoded into it.
    ok = ok && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        d.rgba.resize(size);
        ok = spng_decode_image(ctx, d.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
    }
    spng_ctx_free(ctx);
    if (!ok) return std::nullopt;
    d.width = ihdr.width;
    d.height = ihdr.height;
    d.bit_depth = ihdr.bit_depth;
    d.color_type = ihdr.color_type;
    return d;
}

// The result of create is dereferenced directly, so callers must pass a size it accepts.
Pixmap make(uint32_t w, uint32_t h) { return *Pixmap::create(w, h); }

TEST(EncodePng, StraightAlphaPixels) {
    struct Case {
        PremulRgba premul;
        std::array<uint8_t, 4> straight;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{255, 128, 0, 255}, {255, 128, 0, 255}},  // opaque: unchanged
        {{128, 0, 0, 128}, {255, 0, 0, 128}},
        {{64, 32, 0, 128}, {128, 64, 0, 128}},      // 64·255/128 = 127.5 rounds up
        {{1, 2, 3, 4}, {64, 128, 191, 4}},
        {{1, 0, 1, 1}, {255, 0, 255, 1}},
        {{100, 50, 25, 128}, {199, 100, 50, 128}},
    };
    // One row with a pixel per case, so Sub has left neighbours to work with, while Up sees only
    // the row of zeros that PNG assumes above the first one.
    Pixmap pm = make(std::size(cases), 1);
    for (size_t i = 0; i < std::size(cases); ++i) pm.words()[i] = render::pack_word(cases[i].premul);
    for (RowFilter filter : {RowFilter::None, RowFilter::Sub, RowFilter::Up}) {
        auto png = encode_png(pm, {1, filter});
        ASSERT_TRUE(png.ok());
        auto d = decode(*png);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->width, std::size(cases));
        EXPECT_EQ(d->height, 1u);
        EXPECT_EQ(d->bit_depth, 8);
        EXPECT_EQ(d->color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
        for (size_t i = 0; i < std::size(cases); ++i) {
            std::array<uint8_t, 4> got{d->rgba[i * 4], d->rgba[i * 4 + 1], d->rgba[i * 4 + 2], d->rgba[i * 4 + 3]};
            EXPECT_EQ(got, cases[i].straight) << "pixel " << i << " filter " << int(filter);
        }
    }
}

// Unpremultiplying is the nearest inverse of premultiplying: for every alpha and every valid
// premultiplied channel, premultiplying the result again gives the channel back.
TEST(EncodePng, UnpremultiplyRoundTripsEveryValue) {
    // Alpha 0 is left out because it has no inverse, and c stops at a because a premultiplied
    // channel cannot exceed its alpha.
    for (uint32_t a = 1; a < 256; ++a) {
        for (uint32_t c = 0; c <= a; ++c) {
            uint32_t word = render::pack_word({uint8_t(c), 0, 0, uint8_t(a)});
            uint8_t out[4];
            unpremultiply_row(&word, 1, out);
            // Adding 127 before dividing by 255 rounds to the nearest value. For a = 128 and c =
            // 64 the straight value is 128, and (128 × 128 + 127) / 255 gives 64 again.
            uint32_t back = (out[0] * a + 127) / 255;
            ASSERT_EQ(back, c) << "a=" << a << " c=" << c;
        }
    }
}

// Rows of random pixels (runs of opaque ones mixed with translucent ones, so that both the
// fast opaque path and the table path run) through every filter and level.
TEST(EncodePng, RandomImageRoundTrip) {
    Pixmap pm = make(67, 41);
    // The fixed seed makes every run use the same image, so a failure can be repeated.
    std::mt19937 rng(7);
    for (uint32_t& w : pm.words()) {
        uint8_t a = uint8_t(rng() % 3 != 0 ? 255 : rng());
        // The remainder by a + 1 keeps the channel within 0..a, as premultiplied colour requires.
        auto ch = [&] { return uint8_t(a == 0 ? 0 : rng() % (a + 1)); };
        w = render::pack_word({ch(), ch(), ch(), a});
    }
    // Straight colour: round(c × 255 / a); nothing for a transparent pixel.
    std::vector<uint8_t> expected;
    for (uint32_t w : pm.words()) {
        PremulRgba p = render::unpack_word(w);
        // Adding half the alpha rounds to nearest: c = 64 with a = 128 gives (16320 + 64) / 128 =
        // 128. Alpha 0 is handled first to avoid dividing by zero.
        auto straight = [&](uint8_t c) { return uint8_t(p.a == 0 ? 0 : std::min(255, (c * 255 + p.a / 2) / p.a)); };
        expected.insert(expected.end(), {straight(p.r), straight(p.g), straight(p.b), p.a});
    }
    // Level and filter may change the file's bytes but not its pixels, so one expected array
    // serves every combination.
    for (int level : {0, 1, 6, 12}) {
        for (RowFilter filter : {RowFilter::None, RowFilter::Sub, RowFilter::Up}) {
            auto png = encode_png(pm, {level, filter});
            ASSERT_TRUE(png.ok());
            auto d = decode(*png);
            ASSERT_TRUE(d) << "level " << level << " filter " << int(filter);
            EXPECT_EQ(d->rgba, expected) << "level " << level << " filter " << int(filter);
        }
    }
}

TEST(EncodePng, FileLayout) {
    Pixmap pm = make(3, 2);
    auto png = encode_png(pm);
    ASSERT_TRUE(png.ok());
    const std::vector<uint8_t>& b = *png;
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The signature takes 8 bytes, IHDR 25 (length, type, 13 data bytes, CRC), and IDAT and IEND
    // 12 each before any data. Being strictly larger also means there is some image data, and it
    // keeps the fixed offsets below in range.
    ASSERT_GT(b.size(), 8u + 25 + 12 + 12);
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), b.begin()));
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
    // IHDR ends at 8 + 25 = 33 and a 4-byte length follows, so the type at 37 shows that IDAT
    // comes straight after IHDR.
    EXPECT_EQ(std::string(b.begin() + 37, b.begin() + 41), "IDAT");
    // The file ends with an empty IEND chunk and its fixed CRC.
    const uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_TRUE(std::equal(std::begin(iend), std::end(iend), b.end() - 12));
}

TEST(EncodePng, InvalidLevelIsAnError) {
    Pixmap pm = make(1, 1);
    auto png = encode_png(pm, {99, RowFilter::None});
    ASSERT_FALSE(png.ok());
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(png.error().message.rfind("PNG encoding failed: ", 0), 0u);
}

}  // namespace
}  // namespace renderer_raster::png
