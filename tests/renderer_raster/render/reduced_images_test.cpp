// Raster images are drawn from the image cache's pixels without a copy, and from a reduced copy
// made once when drawn far below their size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "renderer_core/image_cache/image_cache.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/draw.h"

namespace renderer_raster::render {
namespace {

using renderer_core::image_cache::Raster;
using renderer_core::image_cache::ReducedCopies;

uint32_t word(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return a << 24 | r << 16 | g << 8 | b; }

// A photo-like image in the cache's layout: smooth colour fields, a steep ramp, faint grain and a
// translucent band (premultiplied).
Raster photo(uint32_t w, uint32_t h) {
    Raster r;
    r.width = w;
    r.height = h;
    r.pixels.resize(size_t(w) * h * 4);
    std::mt19937 rng(11);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            const int grain = int(rng() % 5) - 2;
            auto channel = [&](double c) { return uint32_t(std::clamp(int(std::lround(c)) + grain, 0, 255)); };
            uint32_t cr = channel(128 + 100 * std::sin(6 * u + 2 * v));
            const double ramp = std::clamp((double(x) + y - 1.1 * w) / 150.0, 0.0, 1.0);
            uint32_t cg = channel(60 + 60 * v + 130 * ramp);
            uint32_t cb = channel(128 + 90 * std::cos(5 * v - 3 * u));
            const double band = std::clamp(std::min(y - 0.7 * h, 0.95 * h - y) / 60.0, 0.0, 1.0);
            uint32_t a = uint32_t(std::lround(255 - 95 * band));
            const uint32_t px = word(cr * a / 255, cg * a / 255, cb * a / 255, a);
            std::memcpy(r.pixels.data() + (size_t(y) * w + x) * 4, &px, 4);
        }
    }
    return r;
}

Pixmap blank(uint32_t w, uint32_t h) { return *Pixmap::create_filled(w, h, 0xFFFFFFFFu); }

// The image drawn by the renderer under `t` at `opacity`, placed 1:1 in its node.
Pixmap drawn(const Raster& image, const AffineTransform& t, uint32_t w, uint32_t h, float opacity = 1) {
    Pixmap pm = blank(w, h);
    SurfacePtr target = surface_for(pm);
    ContextPtr cr(cairo_create(target.get()));
    ImagePlacement placement{1, 1, 0, 0, float(image.width), float(image.height)};
    render_raster_pixmap(cr.get(), {image.pixels, image.width, image.height, image.reduced}, placement, t, opacity);
    cr.reset();
    target.reset();
    return pm;
}

// The image painted straight from a surface holding a copy of all its pixels, bilinear with
// padded edges: how every image was drawn before reduced copies.
Pixmap reference(const Raster& image, const AffineTransform& t, uint32_t w, uint32_t h) {
    Pixmap pm = blank(w, h);
    SurfacePtr target = surface_for(pm);
    SurfacePtr source(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(image.width), int(image.height)));
    cairo_surface_flush(source.get());
    for (uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(cairo_image_surface_get_data(source.get()) + y * cairo_image_surface_get_stride(source.get()),
                    image.pixels.data() + size_t(y) * image.width * 4, size_t(image.width) * 4);
    }
    cairo_surface_mark_dirty(source.get());
    ContextPtr cr(cairo_create(target.get()));
    set_matrix(cr.get(), t);
    cairo_rectangle(cr.get(), 0, 0, image.width, image.height);
    cairo_set_source_surface(cr.get(), source.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
    cairo_fill(cr.get());
    cr.reset();
    target.reset();
    return pm;
}

// The largest difference of one channel between two pixel maps of one size.
int max_difference(const Pixmap& a, const Pixmap& b) {
    int most = 0;
    for (size_t i = 0; i < a.words().size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            int d = int((a.words()[i] >> shift) & 0xFF) - int((b.words()[i] >> shift) & 0xFF);
            most = std::max(most, std::abs(d));
        }
    }
    return most;
}

TEST(ReducedImages, DrawnAsAFullCopyIsDrawn) {
    const Raster image = photo(1200, 900);
    struct Case {
        const char* name;
        AffineTransform t;
        int tolerance;  // 0: sampled from the image itself
    };
    const double c = std::cos(0.3), s = std::sin(0.3);
    // From a reduced copy, smooth content differs from sampling the whole image by about its grain
    // (±2), which the copy averages away.
    const Case cases[] = {
        {"magnified", {2.5f, 0, 0, 2.5f, -300, -200}, 0},
        {"reduced a little", {0.8f, 0, 0, 0.75f, 10, 5}, 0},
        {"a photo on a slide", {0.3f, 0, 0, 0.3f, 40, 30}, 0},
        {"just over a quarter", {0.26f, 0, 0, 0.26f, 3.5f, 7.25f}, 0},
        {"rotated", {float(0.4 * c), float(0.4 * s), float(-0.4 * s), float(0.4 * c), 200, 10}, 0},
        {"a fifth", {0.2f, 0, 0, 0.2f, 11, 13}, 5},
        {"a tenth", {0.1f, 0, 0, 0.1f, 0.5f, 0.5f}, 5},
        {"a thumbnail", {0.03f, 0, 0, 0.05f, 100, 100}, 5},
        {"squeezed one way", {0.02f, 0, 0, 0.2f, 5, 5}, 5},
    };
    for (const Case& k : cases) {
        Pixmap got = drawn(image, k.t, 400, 300), want = reference(image, k.t, 400, 300);
        EXPECT_LE(max_difference(got, want), k.tolerance) << k.name;
    }
}

TEST(ReducedImages, TranslucentImageDrawnFromTheSameCopies) {
    const Raster image = photo(1000, 600);
    // Through the node-sized intermediate: reduced copies follow the image-to-node scale there.
    Pixmap half = drawn(image, {0.1f, 0, 0, 0.1f, 5, 5}, 200, 100, 0.5f);
    Pixmap opaque = drawn(image, {0.1f, 0, 0, 0.1f, 5, 5}, 200, 100, 1.0f);
    const PremulRgba a = half.pixel(50, 30), b = opaque.pixel(50, 30);
    EXPECT_NEAR(a.r, (b.r + 255) / 2, 2);
    EXPECT_NEAR(a.g, (b.g + 255) / 2, 2);
    EXPECT_NEAR(a.b, (b.b + 255) / 2, 2);
}

TEST(ReducedImages, LevelsHalveWithRoundedAverages) {
    // 3 × 3: the odd column and row average fewer pixels.
    Raster r;
    r.width = r.height = 3;
    const uint32_t px[9] = {word(10, 20, 30, 40),  word(11, 21, 31, 41),  word(100, 0, 0, 255),
                            word(12, 22, 32, 42),  word(13, 23, 33, 43),  word(0, 100, 0, 255),
                            word(0, 0, 0, 0),      word(255, 255, 255, 255), word(1, 2, 3, 4)};
    r.pixels.resize(sizeof px);
    std::memcpy(r.pixels.data(), px, sizeof px);
    auto one = r.reduced.level(r.pixels.data(), 3, 3, 1);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->width, 2u);
    ASSERT_EQ(one->height, 2u);
    uint32_t got[4];
    std::memcpy(got, one->pixels, sizeof got);
    EXPECT_EQ(got[0], word(12, 22, 32, 42));  // (46 + 2) / 4 = 12 and so on
    EXPECT_EQ(got[1], word(50, 50, 0, 255));
    EXPECT_EQ(got[2], word(128, 128, 128, 128));
    EXPECT_EQ(got[3], px[8]);
    auto two = r.reduced.level(r.pixels.data(), 3, 3, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->width, 1u);
    EXPECT_EQ(two->height, 1u);
    EXPECT_EQ(r.reduced.level(r.pixels.data(), 3, 3, 1)->pixels, one->pixels) << "made once, kept";

    // Premultiplied colours stay at or below their alpha whatever the rounding.
    const Raster image = photo(257, 129);
    auto level = image.reduced.level(image.pixels.data(), image.width, image.height, 3);
    ASSERT_TRUE(level);
    for (uint32_t i = 0; i < level->width * level->height; ++i) {
        uint32_t w;
        std::memcpy(&w, level->pixels + size_t(i) * 4, 4);
        const uint32_t a = w >> 24;
        ASSERT_LE((w >> 16) & 0xFF, a);
        ASSERT_LE((w >> 8) & 0xFF, a);
        ASSERT_LE(w & 0xFF, a);
    }
}

TEST(ReducedImages, ThreadsShareOneImageAndItsCopies) {
    const Raster image = photo(1600, 1200);
    const AffineTransform small{0.1f, 0, 0, 0.1f, 3, 3}, large{0.5f, 0, 0, 0.5f, -20, -10};
    const Pixmap want_small = drawn(Raster(image), small, 200, 150);  // own copies
    const Pixmap want_large = reference(image, large, 200, 150);
    std::vector<std::thread> threads;
    std::vector<int> differences(8, -1);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            int most = 0;
            for (int n = 0; n < 6; ++n) {
                const bool s = (i + n) % 2 == 0;
                Pixmap got = drawn(image, s ? small : large, 200, 150);
                most = std::max(most, max_difference(got, s ? want_small : want_large));
            }
            differences[size_t(i)] = most;
        });
    }
    for (auto& t : threads) t.join();
    for (int d : differences) EXPECT_EQ(d, 0);
    EXPECT_EQ(image.pixels, photo(1600, 1200).pixels) << "drawing never writes the cached pixels";
}

}  // namespace
}  // namespace renderer_raster::render
