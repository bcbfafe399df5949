/*
 * Reads an optional text alignment, mapping its name to an enumerator by position.
 */
#include "engine/values/text_align_read.h"

#include <array>
#include <string_view>

#include "engine/json/variant_name.h"

namespace engine::values {

using renderer_core::scene::TextAlign;

base::Result<std::optional<TextAlign>> read_text_align(json::Reader& r) {
    // In the order of TextAlign's enumerators.
    static constexpr std::array<std::string_view, 4> names{"left", "center", "right", "justify"};
    VL_TRY(json::Kind kind, r.peek());
    if (kind == json::Kind::Null) {
        // The peek left the null unread; it must be consumed before returning.
        VL_CHECK(r.read_null());
        return std::optional<TextAlign>();
    }
    VL_TRY(std::size_t index, json::read_variant_name(r, names));
    // The index is the enumerator's value, so "right" gives 2; names and enum must change
    // together.
    return std::optional<TextAlign>(static_cast<TextAlign>(index));
}

}  // namespace engine::values
