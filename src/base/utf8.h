#pragma once
// UTF-8 for text that arrives as raw bytes (arguments, files, paths, documents): the one
// decoder every reader of UTF-8 uses, the validity check and the lossy repair.
//
// Well-formed means what Unicode means: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated or stray continuation bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

namespace detail {

// Length of the well-formed sequence at p (avail > 0 bytes readable), or 0 when it is
// ill-formed; then `bad_len` is the length of its maximal ill-formed subpart (at least 1).
inline size_t utf8_sequence(const unsigned char* p, size_t avail, size_t& bad_len) {
    const unsigned char lead = p[0];
    bad_len = 1;
    if (lead < 0x80) return 1;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    for (size_t k = 1; k < need; ++k) {
        if (k >= avail) return 0;
        const unsigned char b = p[k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        bad_len = k + 1;
    }
    return need;
}

}  // namespace detail

// Length (1 to 4) of the well-formed sequence at the start of `bytes`; 0 when they start with
// an ill-formed one or are empty.
inline size_t utf8_sequence_length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    size_t bad = 0;
    return detail::utf8_sequence(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), bad);
}

// One decoded character and the bytes it took.
struct Utf8Char {
    char32_t code_point = 0;
    size_t length = 0;
};

// The character at the start of non-empty `bytes`: a well-formed sequence decoded, or U+FFFD
// standing for the first byte alone of an ill-formed one (each such byte decodes on its own).
inline Utf8Char decode_utf8_char(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t bad = 0;
    switch (detail::utf8_sequence(p, bytes.size(), bad)) {
        case 1: return {p[0], 1};
        case 2: return {char32_t(p[0] & 0x1F) << 6 | char32_t(p[1] & 0x3F), 2};
        case 3: return {char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | char32_t(p[2] & 0x3F), 3};
        case 4:
            return {char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
                        char32_t(p[3] & 0x3F),
                    4};
        default: return {kReplacementCharacter, 1};
    }
}

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes with each ill-formed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart; valid input is returned unchanged.
std::string to_lossy_utf8(std::string_view bytes);

// True for the code points of the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

}  // namespace base
