/*
 * Turns the text of command-line values into numbers, alias pairs and sizes, or into the error
 * message the user sees. One template reads every integer and reports a failure as an enum value
 * rather than as text. The 64-bit parsers translate that value into its standard message, while
 * the resolution parser drops it and quotes the bad half instead.
 */
#include "server/cli/value_parsers.h"

#include <limits>
#include <optional>
#include <variant>

namespace server::cli {

namespace {

enum class IntError { Empty, InvalidDigit, PosOverflow, NegOverflow };

std::string_view int_error_text(IntError e) {
    switch (e) {
        case IntError::Empty: return "cannot parse integer from empty string";
        case IntError::InvalidDigit: return "invalid digit found in string";
        case IntError::PosOverflow: return "number too large to fit in target type";
        case IntError::NegOverflow: return "number too small to fit in target type";
    }
    return "";
}

// Decimal digits after an optional sign, checked left to right so that an overflow is
// reported before a later bad digit, as the standard integer parsers do.
template <class T>
std::variant<T, IntError> parse_integer(std::string_view s) {
    constexpr bool is_signed = std::numeric_limits<T>::is_signed;
    if (s.empty()) return IntError::Empty;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        if (s.size() == 1) return IntError::InvalidDigit;
        // For an unsigned type a minus stays in place, and the loop below then reports "-5" as an
        // invalid digit.
        if (s[0] == '+') {
            s.remove_prefix(1);
        } else if (is_signed) {
            negative = true;
            s.remove_prefix(1);
        }
    }
    T value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return IntError::InvalidDigit;
        T digit = static_cast<T>(c - '0');
        if (__builtin_mul_overflow(value, T(10), &value)) return negative ? IntError::NegOverflow : IntError::PosOverflow;
        // A negative number is built by subtracting, since the smallest int64_t has no positive
        // counterpart. For uint32_t, "4294967296" reaches 4294967290 and adding the last 6
        // overflows.
        bool overflow = negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value);
        if (overflow) return negative ? IntError::NegOverflow : IntError::PosOverflow;
    }
    return value;
}

std::optional<uint32_t> parse_u32(std::string_view s) {
    auto r = parse_integer<uint32_t>(s);
    if (auto* v = std::get_if<uint32_t>(&r)) return *v;
    return std::nullopt;
}

}  // namespace

base::Result<uint64_t> parse_ranged_integer(std::string_view text, int64_t lo, int64_t hi) {
    auto r = parse_integer<int64_t>(text);
    if (auto* e = std::get_if<IntError>(&r)) return base::Error(std::string(int_error_text(*e)));
    int64_t v = std::get<int64_t>(r);
    if (v < lo || v > hi) return base::Error::format("{} is not in {}..={}", v, lo, hi);
    // With a negative `lo`, a negative result wraps modulo 2^64: -1 is returned as
    // 18446744073709551615.
    return static_cast<uint64_t>(v);
}

base::Result<uint64_t> parse_unsigned(std::string_view text) {
    auto r = parse_integer<uint64_t>(text);
    if (auto* e = std::get_if<IntError>(&r)) return base::Error(std::string(int_error_text(*e)));
    return std::get<uint64_t>(r);
}

base::Result<FontAlias> parse_font_alias(std::string_view text) {
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) return base::Error::format("expected GENERIC=FONTNAME, got '{}'", text);
    // With "=" as the last character, eq + 1 equals the size, which substr accepts and answers
    // with an empty view. A second "=" stays in the font name.
    return FontAlias{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

base::Result<Resolution> parse_resolution(std::string_view text) {
    size_t x = text.find('x');
    if (x == std::string_view::npos) return base::Error::format("expected WxH format, got '{}'", text);
    // A second "x" stays in the height: "1920x1080x2" fails with "invalid height '1080x2'".
    std::string_view w_text = text.substr(0, x), h_text = text.substr(x + 1);
    auto w = parse_u32(w_text);
    if (!w) return base::Error::format("invalid width '{}'", w_text);
    auto h = parse_u32(h_text);
    if (!h) return base::Error::format("invalid height '{}'", h_text);
    if (*w == 0 || *h == 0) return base::Error("width and height must be greater than zero");
    return Resolution{*w, *h};
}

}  // namespace server::cli
