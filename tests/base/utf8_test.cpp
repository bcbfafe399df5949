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

}  // namespace
}  // namespace base
