/*
 * Turns the raw parts of a request into checked values, or into the ready answer that refuses
 * them. Query text runs through parse_form and decode before read_query picks out the declared
 * keys; numbers go through u32_problem, which supplies the reason for a refusal. JSON bodies pass
 * the content type, the parser and then check_value for each declared field that is present,
 * giving status 415, 400 or 422 according to the stage that fails. The small response builders at
 * the end are shared by these readers and by handlers. Nothing is kept between calls.
 */
#include "server/service/requests.h"

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "base/utf8.h"

namespace server::service {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so an escape produced by decoding is not decoded again: "%2541"
// becomes "%41". The result may hold any bytes, including NUL and invalid UTF-8; callers that need
// text convert it afterwards.
std::string decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plus_is_space) {
            // Only a literal plus becomes a space; "%2B" takes the next branch and yields a real
            // plus.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // For "%2F" this is 2 * 16 + 15 = 47, the slash. An escape cut short at the end, such
            // as "%4", fails the length test above and is copied as it stands.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Response query_refusal(std::string detail) {
    return text_response(400, std::string(query_refusal_prefix) + detail);
}

// Where a number text fails, in the words clients see.
std::optional<std::string> u32_problem(std::string_view text, uint32_t& out) {
    if (text.empty()) return "cannot parse integer from empty string";
    // One leading plus is accepted, so "+7" reads as 7, while "+" alone, "++7" and "-7" are
    // refused. It is removed here because from_chars does not accept it.
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    if (digits.empty()) return "invalid digit found in string";
    for (char c : digits)
        if (c < '0' || c > '9') return "invalid digit found in string";
    // With the digits already checked, what remains to fail is the range: 4294967295 is read and
    // 4294967296 is too large.
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (ec == std::errc::result_out_of_range) return "number too large to fit in target type";
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return "invalid digit found in string";
    return std::nullopt;
}

std::string_view kind_name(JsonKind kind) {
    switch (kind) {
        case JsonKind::String: return "a string";
        case JsonKind::U32: return "u32";
        case JsonKind::U64: return "u64";
        case JsonKind::F64: return "f64";
        case JsonKind::Bool: return "a boolean";
        case JsonKind::Any: return "any value";
    }
    return "a value";
}

// The JSON value as the "invalid type" texts name it.
std::string describe(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
        // Dumping the string as JSON adds the quotes and escapes control characters, so the text
        // stays on one line.
        case nlohmann::json::value_t::string: return fmt::format("string {}", to_compact_json(v));
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

bool fits(const nlohmann::json& v, JsonKind kind) {
    switch (kind) {
        case JsonKind::String: return v.is_string();
        // The parser stores non-negative integers as unsigned and negative ones as signed, so -1
        // fails the first test. A number written as 1.0 is a float and does not fit either integer
        // kind.
        case JsonKind::U32: return v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX;
        case JsonKind::U64: return v.is_number_unsigned();
        case JsonKind::F64: return v.is_number();
        case JsonKind::Bool: return v.is_boolean();
        case JsonKind::Any: return true;
    }
    return false;
}

// Returns nothing when the value is acceptable. The order of tests chooses the wording: for a U32
// field, -1 and 4294967296 are an "invalid value", since they are integers outside the range,
// while 1.5 or "1" is an "invalid type".
std::optional<Response> check_value(const JsonField& f, const nlohmann::json& v) {
    if (f.presence == Field::Optional && v.is_null()) return std::nullopt;
    if (fits(v, f.kind)) return std::nullopt;
    // is_number_integer is also true for unsigned values, so the second test narrows this to
    // negative numbers.
    if ((f.kind == JsonKind::U32 || f.kind == JsonKind::U64) && v.is_number_integer() && !v.is_number_unsigned())
        return json_shape_refusal(fmt::format("invalid value: {}, expected {} (field `{}`)", describe(v),
                                              kind_name(f.kind), f.name));
    if (f.kind == JsonKind::U32 && v.is_number_unsigned())
        return json_shape_refusal(fmt::format("invalid value: {}, expected u32 (field `{}`)", describe(v), f.name));
    return json_shape_refusal(
        fmt::format("invalid type: {}, expected {} (field `{}`)", describe(v), kind_name(f.kind), f.name));
}

// The parser's text without its "[json.exception…] " tag ("parse error at line 1, column 2:
// …", "number overflow parsing '1e999'"), made valid UTF-8: it may quote bytes of the body.
Response syntax_refusal(std::string what) {
    if (size_t close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos)
        what.erase(0, close + 2);
    return text_response(400, std::string(json_syntax_prefix) + base::to_lossy_utf8(what));
}

// The parser's refusal of trailing text, for the NUL byte at `at`.
Response trailing_nul_refusal(std::string_view body, size_t at) {
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < at; ++i)
        if (body[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return text_response(400, fmt::format("{}parse error at line {}, column {}: syntax error while parsing value - "
                                          "invalid literal; last read: '<U+0000>'; expected end of input",
                                          json_syntax_prefix, line, at - line_start + 1));
}

// The mime type without parameters, lower case.
std::string mime_essence(std::string_view value) {
    // Without a semicolon find returns npos and substr keeps the whole value. "Application/JSON ;
    // charset=utf-8" becomes "application/json".
    std::string_view essence = value.substr(0, value.find(';'));
    while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
    while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
    std::string out(essence);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_json_content_type(std::optional<std::string_view> value) {
    if (!value) return false;
    std::string m = mime_essence(*value);
    if (m == "application/json") return true;
    // application/*+json
    return m.starts_with("application/") && m.ends_with("+json");
}

}  // namespace

std::string percent_decode_raw(std::string_view text) { return decode(text, false); }
std::string percent_decode(std::string_view text) { return base::to_lossy_utf8(decode(text, false)); }

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        size_t amp = query.find('&');
        // Pairs and keys are split before decoding, so "%26" and "%3D" inside a value do not act
        // as separators. "a=1&&b" gives a with "1" and b with an empty value.
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        pairs.emplace_back(base::to_lossy_utf8(decode(key, true)), base::to_lossy_utf8(decode(value, true)));
    }
    return pairs;
}

Read<QueryValues> read_query(std::string_view query, std::initializer_list<QueryField> fields) {
    QueryValues values;
    // Keys are compared after decoding, so an escaped spelling of a declared key counts as that
    // key and can make a duplicate.
    for (auto& [key, value] : parse_form(query)) {
        bool declared = false;
        for (const QueryField& f : fields) declared = declared || f.name == key;
        if (!declared) continue;
        if (values.contains(key)) return query_refusal(fmt::format("duplicate field `{}`", key));
        values.emplace(std::move(key), std::move(value));
    }
    // Runs after the whole query is read, so a duplicate is reported before a missing key. A key
    // given with an empty value counts as present.
    for (const QueryField& f : fields)
        if (f.kind == Field::Required && !values.contains(f.name))
            return query_refusal(fmt::format("missing field `{}`", f.name));
    return values;
}

Read<uint32_t> query_u32(std::string_view text) {
    uint32_t n = 0;
    if (auto problem = u32_problem(text, n)) return query_refusal(*problem);
    return n;
}

Read<uint32_t> path_u32(const Context& ctx, std::string_view name) {
    uint32_t n = 0;
    std::string_view text = ctx.param(name);
    // The precise reason is dropped here: every failure gives the same sentence, quoting the
    // decoded segment.
    if (auto problem = u32_problem(text, n))
        return text_response(400, fmt::format("Invalid URL: Cannot parse `{}` to a `u32`", text));
    return n;
}

Read<std::string> read_text_body(const Context& ctx) {
    const std::string& body = ctx.body();
    if (!base::is_valid_utf8(body)) return text_response(400, std::string(utf8_body_prefix) + "invalid utf-8 sequence");
    return body;
}

Response json_shape_refusal(std::string_view detail) {
    return text_response(422, std::string(json_shape_prefix) + std::string(detail));
}

Read<nlohmann::json> read_json_body(const Context& ctx, std::string_view type_name,
                                    std::initializer_list<JsonField> fields, bool array_form) {
    // Checked before parsing, so a wrong or absent content type gives 415 even when the body is
    // malformed too.
    if (!is_json_content_type(ctx.header("content-type"))) return text_response(415, std::string(json_content_type_text));

    // Keys of the top-level object, in order, to find a declared key given twice (the parser
    // itself keeps only the last).
    std::vector<std::string> top_keys;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(ctx.body(), [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& v) {
            // Keys of the outermost object arrive at depth 1 and those of nested objects deeper,
            // so repeated names inside nested values are not reported. Returning true keeps each
            // parsed value in the document.
            if (event == nlohmann::json::parse_event_t::key && depth == 1) top_keys.push_back(v.get<std::string>());
            return true;
        });
    } catch (const nlohmann::json::exception& e) {
        // A syntax error, or a number out of range ("1e999"): both are bodies that are not JSON
        // this service can read.
        return syntax_refusal(e.what());
    }
    // The parser takes a NUL byte outside a string for the end of the input; what follows it
    // is trailing text like any other.
    if (size_t nul = ctx.body().find('\0'); nul != std::string::npos) return trailing_nul_refusal(ctx.body(), nul);

    nlohmann::json record = nlohmann::json::object();
    if (doc.is_object()) {
        // The insert fails on the second sight of a declared name. This runs before the field
        // checks, so a duplicate is reported ahead of a missing field or a bad value.
        std::set<std::string_view> seen;
        for (const std::string& k : top_keys)
            for (const JsonField& f : fields)
                if (f.name == k && !seen.insert(f.name).second)
                    return json_shape_refusal(fmt::format("duplicate field `{}`", k));
        for (const JsonField& f : fields) {
            auto it = doc.find(f.name);
            if (it == doc.end()) {
                if (f.presence == Field::Required) return json_shape_refusal(fmt::format("missing field `{}`", f.name));
                continue;
            }
            if (auto bad = check_value(f, *it)) return std::move(*bad);
            // Nulls are left out even for a required field of kind Any, so a caller has to look
            // for such a key before using it. Moving the value out is fine because doc is local
            // and is dropped afterwards.
            if (!it->is_null()) record[std::string(f.name)] = std::move(*it);
        }
        return record;
    }
    if (doc.is_array() && array_form) {
        // Position alone links values to fields, so an optional field cannot be omitted in this
        // form and is given as null instead.
        if (doc.size() != fields.size())
            return json_shape_refusal(fmt::format("invalid length {}, expected struct {} with {} elements", doc.size(),
                                                  type_name, fields.size()));
        size_t i = 0;
        for (const JsonField& f : fields) {
            nlohmann::json& v = doc[i++];
            if (auto bad = check_value(f, v)) return std::move(*bad);
            if (!v.is_null()) record[std::string(f.name)] = std::move(v);
        }
        return record;
    }
    // Reached by scalars and null, and by arrays when array_form is off.
    return json_shape_refusal(fmt::format("invalid type: {}, expected struct {}", describe(doc), type_name));
}

std::string to_compact_json(const nlohmann::json& value) {
    // An indent of -1 writes no line breaks. The default error handler would throw on invalid
    // UTF-8; replace substitutes U+FFFD.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Response text_response(unsigned status, std::string body) {
    return Response{status, std::string(text_plain), std::move(body), {}, false};
}

Response json_response(unsigned status, std::string json) {
    return Response{status, std::string(application_json), std::move(json), {}, false};
}

Response empty_response(unsigned status) { return Response{status, {}, {}, {}, false}; }

Response head_response(unsigned status, std::string content_type) {
    // The final true sets length_unknown, so the empty body is not taken for a GET answer of
    // length zero.
    return Response{status, std::move(content_type), {}, {}, true};
}

}  // namespace server::service
