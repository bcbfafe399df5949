#include "base/utf8.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf8, ValidityAndLossyReplacement) {
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    const Case cases[] = {
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},                // U+10FFFF
        {"a\xFF" "b", false, "a" + R + "b"},
        {"\xC0\xAF", false, R + R},                                    // overlong lead bytes are never valid
        {"\xE0\x80\xAF", false, R + R + R},                            // overlong three-byte form
        {"\xED\xA0\x80", false, R + R + R},                            // surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R},                    // above U+10FFFF
        {"\xE2\x82", false, R},                                        // truncated: one maximal subpart
        {"\xE2\x82x", false, R + "x"},
        {"\xF0\x9F\x8E", false, R},
        {"\x80\x80", false, R + R},                                    // stray continuation bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lossy);
        EXPECT_EQ(is_valid_utf8(c.in), c.valid);
        EXPECT_EQ(to_lossy_utf8(c.in), c.lossy);
    }
}

// Every decoder in the program steps with decode_utf8_char: a well-formed sequence is one
// character, each byte of an ill-formed one is a U+FFFD of its own.
TEST(Utf8, DecodeOneCharacter) {
    struct Case {
        std::string in;
        char32_t code_point;
        size_t length;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9x", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x8E\xAC", 0x1F3AC, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC0\xA0", 0xFFFD, 1},          // overlong space
        {"\xED\xA0\x80", 0xFFFD, 1},     // surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1}, // above U+10FFFF
        {"\xE2\x82", 0xFFFD, 1},          // truncated
        {"\x80", 0xFFFD, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const Utf8Char got = decode_utf8_char(c.in);
        EXPECT_EQ(got.code_point, c.code_point);
        EXPECT_EQ(got.length, c.length);
        EXPECT_EQ(utf8_sequence_length(c.in), c.code_point == 0xFFFD ? 0 : c.length);
    }
}

TEST(Utf8, AppendEncodesEveryLength) {
    for (char32_t cp : {U'A', char32_t(0xE9), char32_t(0x20AC), char32_t(0x1F3AC), char32_t(0x10FFFF)}) {
        std::string s;
        append_utf8(s, cp);
        const Utf8Char back = decode_utf8_char(s);
        EXPECT_EQ(back.code_point, cp);
        EXPECT_EQ(back.length, s.size());
    }
}

}  // namespace
}  // namespace base
