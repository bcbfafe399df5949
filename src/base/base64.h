#pragma once
// Base64 in the standard alphabet ("A"–"Z", "a"–"z", "0"–"9", "+", "/") with "=" padding, on one
// line: 4 × ceil(n / 3) characters for n bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace base {

constexpr size_t base64_length(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Appends the Base64 text of `bytes` to `out`.
void append_base64(std::string& out, std::span<const uint8_t> bytes);
// Writes the Base64 text of `bytes` to `dst`, which has room for base64_length(bytes.size())
// characters; returns the end of the text.
char* write_base64(char* dst, std::span<const uint8_t> bytes);

}  // namespace base
