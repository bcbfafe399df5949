#include "renderer_raster/render/pixmap.h"

#include <gtest/gtest.h>

namespace renderer_raster::render {
namespace {

TEST(Pixmap, SizeLimits) {
    struct Case {
        uint64_t w, h;
        bool allowed;
    };
    const Case cases[] = {
        {1, 1, true},         {0, 1, false},          {1, 0, false},
        {32767, 1, true},     {32768, 1, false},      {1, 32768, false},
        {16384, 16384, true},  // exactly 2^28 pixels
        {16384, 16385, false}, {32767, 8193, false},  // more than 2^28 pixels
        {1920 * 256, 1080 * 256, false},              // a full-HD preview at scale 256
    };
    for (const auto& c : cases) EXPECT_EQ(Pixmap::size_allowed(c.w, c.h), c.allowed) << c.w << "x" << c.h;
    EXPECT_FALSE(Pixmap::create(0, 10));
    EXPECT_FALSE(Pixmap::create(40000, 1));
}

TEST(Pixmap, StartsTransparentAndExportsRgbaBytes) {
    auto pm = Pixmap::create(3, 2);
    ASSERT_TRUE(pm);
    EXPECT_EQ(pm->pixel_count(), 6u);
    for (uint32_t w : pm->words()) EXPECT_EQ(w, 0u);
    pm->row(1)[2] = pack_word({10, 20, 30, 40});
    EXPECT_EQ(pm->pixel(2, 1), (PremulRgba{10, 20, 30, 40}));
    auto bytes = pm->to_rgba_bytes();
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.end()), (std::vector<uint8_t>{10, 20, 30, 40}));
}

TEST(Pixmap, CreateFilled) {
    for (uint32_t word : {0u, 0xFF102030u}) {
        auto pm = Pixmap::create_filled(5, 3, word);
        ASSERT_TRUE(pm);
        for (uint32_t w : pm->words()) EXPECT_EQ(w, word);
    }
    EXPECT_FALSE(Pixmap::create_filled(32768, 1, 0xFF000000u));
}

// A reused map takes its new size and colour everywhere, whether it keeps, grows or gives back
// its memory; a refused size leaves it as it was.
TEST(Pixmap, ResetFilled) {
    auto pm = Pixmap::create_filled(8, 8, 0xFF0000FFu);
    ASSERT_TRUE(pm);
    struct Case {
        uint32_t w, h, word;
    };
    const Case cases[] = {
        {4, 4, 0u},           // smaller, kept memory
        {8, 8, 0x80402010u},  // back to the full size
        {20, 10, 0u},         // grows
        {2, 2, 0xFF00FF00u},  // far smaller: new memory
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(pm->reset_filled(c.w, c.h, c.word));
        EXPECT_EQ(pm->width(), c.w);
        EXPECT_EQ(pm->height(), c.h);
        for (uint32_t w : pm->words()) ASSERT_EQ(w, c.word) << c.w << "x" << c.h;
    }
    EXPECT_FALSE(pm->reset_filled(0, 5, 0));
    EXPECT_FALSE(pm->reset_filled(32768, 1, 0));
    EXPECT_EQ(pm->width(), 2u);
    EXPECT_EQ(pm->height(), 2u);
    EXPECT_EQ(pm->pixel(1, 1), unpack_word(0xFF00FF00u));
}

}  // namespace
}  // namespace renderer_raster::render
