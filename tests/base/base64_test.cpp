/*
 * Checks the Base64 encoder against fixed pairs covering each padding length, then by undoing a
 * longer encoding with a small decoder of its own.
 */
#include "base/base64.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

std::string encode(std::string_view s) {
    // Starting from a non-empty string shows that the encoder appends: had it replaced the
    // content, substr(7) would cut into the result.
    std::string out = "prefix:";
    append_base64(out, {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    return out.substr(7);
}

TEST(Base64, KnownVectorsAndPadding) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"}, {std::string_view("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.in), c.out) << c.in;
        EXPECT_EQ(base64_length(c.in.size()), c.out.size());
    }
}

TEST(Base64, EveryByteValueRoundTripsThroughTheAlphabet) {
    std::vector<uint8_t> bytes(256 * 3);
    // 7 is odd, so each run of 256 indexes yields each byte value once. The total, 768, divides by
    // 3, so no '=' reaches the decoder below, which would read it as 63.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    std::string text;
    append_base64(text, bytes);
    ASSERT_EQ(text.size(), base64_length(bytes.size()));
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : 63;
    };
    std::vector<uint8_t> back;
    for (size_t i = 0; i < text.size(); i += 4) {
        // Bytes 0, 7, 14 arrive as "AAcO": 0, 0, 28, 14 join to 0x00070E.
        uint32_t v = (value(text[i]) << 18) | (value(text[i + 1]) << 12) | (value(text[i + 2]) << 6) | value(text[i + 3]);
        back.push_back(v >> 16);
        back.push_back((v >> 8) & 255);
        back.push_back(v & 255);
    }
    EXPECT_EQ(back, bytes);
}

}  // namespace
}  // namespace base
