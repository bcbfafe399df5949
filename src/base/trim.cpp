/*
 * Both trims narrow a view into the caller's text without copying, so the result lives only as
 * long as that text.
 */
#include "base/trim.h"

#include "base/utf8.h"

namespace base {

std::string_view trim_ascii_white_space(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    const size_t first = s.find_first_not_of(ws);
    // Empty or all-white text ends here; substr(npos) would throw.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

std::string_view trim_unicode_white_space(std::string_view s) {
    while (!s.empty()) {
        const Utf8Char c = decode_utf8_char(s);
        if (!is_unicode_white_space(c.code_point)) break;
        s.remove_prefix(c.length);
    }
    while (!s.empty()) {
        // Step back over continuation bytes to the lead byte of the last character.
        size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const Utf8Char c = decode_utf8_char(s.substr(start));
        // The bytes from start must form exactly one character. For "a\x80" start steps back to
        // 'a', which decodes to length 1 while 2 bytes remain, so trimming stops.
        if (c.length != s.size() - start || !is_unicode_white_space(c.code_point)) break;
        s.remove_suffix(c.length);
    }
    return s;
}

}  // namespace base
