// Clamping the requested range of a frame-range video export.

#include "server/export/frame_range.h"

#include <gtest/gtest.h>

namespace server::exports {
namespace {

struct RangeCase {
    uint32_t count;
    std::optional<uint32_t> from, to;
    uint32_t first, last;  // the frames expected, when no error
    const char* error;
};

TEST(FrameRange, Table) {
    const RangeCase cases[] = {
        {100, {}, {}, 0, 99, nullptr},
        {100, 10, 20, 10, 20, nullptr},
        {100, 150, {}, 99, 99, nullptr},  // past the end: the last frame alone
        {100, {}, 500, 0, 99, nullptr},
        {100, 7, 7, 7, 7, nullptr},
        {0, {}, {}, 0, 0, nullptr},  // an empty animation still exports frame 0
        {0, 5, 9, 0, 0, nullptr},
        {1, {}, {}, 0, 0, nullptr},
        {100, 10, 5, 0, 0, "Invalid frame range 10\u20135"},
        {100, 150, 20, 0, 0, "Invalid frame range 99\u201320"},
        {0xFFFFFFFFu, 0xFFFFFFFEu, {}, 0xFFFFFFFEu, 0xFFFFFFFEu, nullptr},
        {0xFFFFFFFFu, {}, {}, 0, 0xFFFFFFFEu, nullptr},  // the longest document: nothing is stored
    };
    for (const RangeCase& c : cases) {
        auto frames = clamp_range(c.count, c.from, c.to);
        SCOPED_TRACE(testing::Message() << c.count << " " << c.from.value_or(-1) << " " << c.to.value_or(-1));
        if (c.error) {
            ASSERT_FALSE(frames.ok());
            EXPECT_EQ(frames.error().message, c.error);
            continue;
        }
        ASSERT_TRUE(frames.ok()) << frames.error().message;
        EXPECT_EQ(frames->first, c.first);
        EXPECT_EQ(frames->last, c.last);
        EXPECT_EQ(frames->size(), uint64_t(c.last - c.first) + 1);
    }
}

}  // namespace
}  // namespace server::exports
