#include "base/trim.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Trim, AsciiWhiteSpace) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\n\r\f\v", ""},
        {"  a b  ", "a b"},
        {"\tserif\n", "serif"},
        {"x", "x"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII white space
    };
    for (auto [in, want] : cases) EXPECT_EQ(trim_ascii_white_space(in), want) << in;
}

TEST(Trim, UnicodeWhiteSpace) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"\xC2\xA0name.mp4\xE3\x80\x80", "name.mp4"},       // no-break and ideographic space
        {"\xE2\x80\x83 a b \xE2\x80\xA8", "a b"},           // em space, line separator
        {"\xC3\xA9", "\xC3\xA9"},                            // é stays
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},         // an overlong space is no space
        {" \xA0", "\xA0"},                                    // a stray continuation byte stops it
        {"\xE3\x80", "\xE3\x80"},                            // as does a truncated sequence
    };
    for (auto [in, want] : cases) EXPECT_EQ(trim_unicode_white_space(in), want) << in;
}

}  // namespace
}  // namespace base
