/*
 * Encodes code points and checks or repairs byte strings. The check and the repair walk their
 * input with the same decoder, advancing by the length of each well-formed sequence. They part at
 * an ill-formed one: the check stops, the repair writes U+FFFD and steps over it.
 */
#include "base/utf8.h"

namespace base {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t pos = 0, bad = 0;
    while (pos < bytes.size()) {
        size_t n = detail::utf8_sequence(p + pos, bytes.size() - pos, bad);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string to_lossy_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out;
    // Only a starting size: a single bad byte grows to three.
    out.reserve(bytes.size());
    size_t pos = 0, bad = 0;
    while (pos < bytes.size()) {
        size_t n = detail::utf8_sequence(p + pos, bytes.size() - pos, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // bad is at least 1, so the loop always advances. E2 82 41 gives bad = 2: one U+FFFD,
            // then 'A'.
            pos += bad;
        } else {
            out.append(bytes.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace base
