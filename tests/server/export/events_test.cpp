// The progress events' JSON texts (keys in byte order) and their wire form.

#include "server/export/events.h"

#include <gtest/gtest.h>

namespace server::exports {
namespace {

TEST(ExportEvents, Texts) {
    EXPECT_EQ(progress_event(3, 48), R"({"done":3,"total":48,"type":"progress"})");
    EXPECT_EQ(progress_event(1ull << 40, 1ull << 40),
              R"({"done":1099511627776,"total":1099511627776,"type":"progress"})");
    EXPECT_EQ(ffmpeg_event(), R"({"type":"ffmpeg"})");
    EXPECT_EQ(done_event("exports/clip.mp4"), R"({"path":"exports/clip.mp4","type":"done"})");
    EXPECT_EQ(error_event("Invalid frame range 10\u20135"), "{\"message\":\"Invalid frame range 10\u20135\",\"type\":\"error\"}");
    // Quotes, backslashes and line breaks (ffmpeg's tail, a script's stderr) stay one JSON line.
    EXPECT_EQ(error_event("a \"b\" c\\d\ne\x01"), R"({"message":"a \"b\" c\\d\ne\u0001","type":"error"})");
}

TEST(ExportEvents, WireForm) {
    EXPECT_EQ(sse_frame(ffmpeg_event()), "data: {\"type\":\"ffmpeg\"}\n\n");
}

}  // namespace
}  // namespace server::exports
