#pragma once
// Readers of request inputs (query records, JSON and text bodies, path numbers). Each returns
// the value or the refusal to answer with; the refusal texts are the ones clients rely on.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "server/service/route.h"

namespace server::service {

// A value or the answer that refuses the request.
template <class T>
class Read {
public:
    Read(T v) : v_(std::in_place_index<0>, std::move(v)) {}
    Read(Response r) : v_(std::in_place_index<1>, std::move(r)) {}
    explicit operator bool() const { return v_.index() == 0; }
    T& operator*() { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    Response refusal() && { return std::get<1>(std::move(v_)); }
    const Response& refusal() const& { return std::get<1>(v_); }

private:
    std::variant<T, Response> v_;
};

// Refusal texts.
inline constexpr std::string_view query_refusal_prefix = "Failed to deserialize query string: ";
inline constexpr std::string_view body_limit_text = "Failed to buffer the request body: length limit exceeded";
inline constexpr std::string_view json_content_type_text = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view json_syntax_prefix = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view json_shape_prefix = "Failed to deserialize the JSON body into the target type: ";
inline constexpr std::string_view utf8_body_prefix = "Request body didn't contain valid UTF-8: ";
inline constexpr size_t body_limit = 2 * 1024 * 1024;

// The query string as URL-encoded form data: "+" is a space, percent escapes are decoded and
// invalid UTF-8 is replaced by U+FFFD. Pairs in order, duplicates kept.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);
// Percent escapes decoded (no "+" rule); a malformed escape stays as written. The raw form
// keeps the bytes as they come, the other makes them valid UTF-8.
std::string percent_decode_raw(std::string_view text);
std::string percent_decode(std::string_view text);

enum class Field { Required, Optional };
struct QueryField {
    std::string_view name;
    Field kind = Field::Required;
};
// The declared keys of a query record; absent optional keys are missing from the map.
using QueryValues = std::map<std::string, std::string, std::less<>>;

// Reads the declared keys, in any order; others are ignored. A declared key given twice, or a
// required one missing, is refused with 400 "Failed to deserialize query string: …".
Read<QueryValues> read_query(std::string_view query, std::initializer_list<QueryField> fields);

// A query value as an unsigned 32-bit number (decimal, no sign), or the 400 refusal.
Read<uint32_t> query_u32(std::string_view text);
// A "{name}" path segment as an unsigned 32-bit number, or 400 "Invalid URL: …".
Read<uint32_t> path_u32(const Context& ctx, std::string_view name);

// The body as UTF-8 text, or 400 "Request body didn't contain valid UTF-8: …".
Read<std::string> read_text_body(const Context& ctx);

enum class JsonKind { String, U32, U64, F64, Bool, Any };
struct JsonField {
    std::string_view name;
    JsonKind kind;
    Field presence = Field::Required;  // Optional: absent or null
};
// A JSON body read into a record: an object with the declared keys (others ignored, a
// declared key twice refused), or, when `array_form`, an array of exactly the declared values
// in order. The result is an object holding the declared keys that are present and not null.
// Refusals: 415 without the JSON content type, 400 for malformed JSON, 422 for the wrong
// shape. `type_name` names the record in the 422 texts.
Read<nlohmann::json> read_json_body(const Context& ctx, std::string_view type_name,
                                    std::initializer_list<JsonField> fields, bool array_form = false);

// 422 with the shape prefix, for handlers that check nested values themselves.
Response json_shape_refusal(std::string_view detail);

// Compact JSON text of a value; text values are made valid UTF-8 (U+FFFD) first, so writing
// never throws on them.
std::string to_compact_json(const nlohmann::json& value);

}  // namespace server::service
