#pragma once
// White space removed from both ends of a piece of text, in the two senses the program uses.

#include <string_view>

namespace base {

// Without the ASCII white space at either end: space, tab, line feed, carriage return, form
// feed and vertical tab (what std::isspace means in the C locale).
std::string_view trim_ascii_white_space(std::string_view text);

// Without the characters of the Unicode White_Space property at either end of UTF-8 text; an
// ill-formed sequence is not white space and stops the trimming.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace base
