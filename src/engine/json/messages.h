#pragma once
// The wording of the reader's record messages. Each returns the message without position;
// json::Reader::error appends " at line {} column {}".

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace engine::json {

// "`a`" for one name, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
std::string one_of(std::span<const std::string_view> names);

// "invalid type: {found}, expected {expected}"; `found` is a description (see below).
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}": right type, out of range.
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {n}, expected {expected}": an array (form) too short.
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown field `{key}`, expected {one_of(expected)}".
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
// "unknown variant `{name}`, expected {one_of(expected)}".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);

// Descriptions of a value found, as the invalid-type and invalid-value messages quote it.
std::string describe_integer(long long v);
std::string describe_unsigned(unsigned long long v);
std::string describe_float(double v);          // "floating point `1.5`", whole numbers with ".0"
std::string describe_string(std::string_view s);  // "string " and the quoted text
std::string describe_bool(bool v);             // "boolean `true`"

// The text in double quotes with '"', '\\' and control characters escaped ("a\nb" → "\"a\\nb\"").
std::string quote_string(std::string_view s);

// The shortest text that reads back as v, with ".0" on whole numbers ("1.5", "2.0", "1e+300").
std::string format_float(double v);

}  // namespace engine::json
