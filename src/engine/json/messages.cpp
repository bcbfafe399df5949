/*
 * Builds the wording of reader errors as plain strings. The describe functions turn a found value
 * into a phrase, which the caller hands to invalid_type or invalid_value, while unknown_field and
 * unknown_variant list the allowed names through one_of. Found strings and floats pass through
 * quote_string and format_float, which settle escaping and number form.
 */
#include "engine/json/messages.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace engine::json {

std::string one_of(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0: return "nothing";
        case 1: return fmt::format("`{}`", names[0]);
        case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i) out += ", ";
                out += '`';
                out += names[i];
                out += '`';
            }
            return out;
        }
    }
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    // Without this case one_of would make the text end in "expected nothing".
    if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
    return fmt::format("unknown field `{}`, expected {}", key, one_of(expected));
}
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
    return fmt::format("unknown variant `{}`, expected {}", name, one_of(expected));
}

std::string describe_integer(long long v) { return fmt::format("integer `{}`", v); }
std::string describe_unsigned(unsigned long long v) { return fmt::format("integer `{}`", v); }
std::string describe_float(double v) { return fmt::format("floating point `{}`", format_float(v)); }
std::string describe_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

std::string describe_string(std::string_view s) { return "string " + quote_string(s); }

std::string quote_string(std::string_view s) {
    std::string out = "\"";
    // Unsigned, so that where char is signed the bytes of UTF-8 characters, 0x80 and up, do not
    // compare below 0x20 and get escaped; they pass through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string format_float(double v) {
    // NaN and the infinities leave early, since their text holds no `.` or `e` and would gain a
    // ".0" below.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of
    // room and its error code is not read.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string out(buf, res.ptr);
    // 2 comes out as "2" and becomes "2.0"; "1e+300" has an `e` and stays.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

}  // namespace engine::json
