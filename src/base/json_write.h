#pragma once
// The pieces of compact JSON every writer in the program shares: numbers and strings appended
// to an output string in the form the scene-tree JSON, the build channel, the export events and
// the package files all use. They keep no state and cannot fail other than by running out of
// memory.

#include <string>
#include <string_view>

namespace base {

// A number: the shortest digits that read back as the same value, ".0" on whole numbers,
// exponent form ("1e+16", "1e-6") outside 1e-5 ≤ |v| < 1e16; NaN and the infinities as null.
void write_json_number(std::string& out, double v);
// The same for a 32-bit float, with exponent form outside 1e-6 ≤ |v| < 1e13.
void write_json_number32(std::string& out, float v);
// A JSON string: quote and backslash escaped, control characters as \b \t \n \f \r or \u00XX;
// every other byte (UTF-8 included) unchanged.
void write_json_string(std::string& out, std::string_view s);

}  // namespace base
