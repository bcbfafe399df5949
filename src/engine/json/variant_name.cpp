/*
 * Turns an enumeration name, written as a string or as an object's only key, into its index in the
 * caller's list.
 */
#include "engine/json/variant_name.h"

#include <algorithm>

#include "engine/json/messages.h"

namespace engine::json {

namespace {

Result<std::size_t> index_of(Reader& r, std::span<const std::string_view> names, std::string_view name) {
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return r.error(unknown_variant(name, names));
    return std::size_t(it - names.begin());
}

}  // namespace

Result<std::size_t> read_variant_name(Reader& r, std::span<const std::string_view> names) {
    VL_TRY(Kind kind, r.peek());
    if (kind == Kind::String) {
        VL_TRY(std::string_view name, r.read_string());
        return index_of(r, names, name);
    }
    // Nothing has been consumed yet, so the error points at the value's start.
    if (kind != Kind::Object) return r.error_at_next("expected value");
    VL_CHECK(r.begin_object());
    VL_TRY(auto key, r.next_key());
    if (!key) return r.error("expected value");
    // Looked up before read_null, because the key's view ends with the next reader call.
    VL_TRY(std::size_t index, index_of(r, names, *key));
    VL_CHECK(r.read_null());
    // This call also consumes the closing brace; a second key is refused.
    VL_TRY(auto extra, r.next_key());
    if (extra) return r.error("expected value");
    return index;
}

}  // namespace engine::json
