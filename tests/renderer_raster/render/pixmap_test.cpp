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

}  // namespace
}  // namespace renderer_raster::render
