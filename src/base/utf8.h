#pragma once
// UTF-8 checks for text that arrives as raw bytes (arguments, files, paths).

#include <string>
#include <string_view>

namespace base {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with each ill-formed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart; valid input is returned unchanged.
std::string to_lossy_utf8(std::string_view bytes);

}  // namespace base
