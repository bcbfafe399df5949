/*
 * Maps a JSON value to a node kind: the index of the matched name is cast straight to the
 * enumerator, so kind_names must follow Kind's order.
 */
#include "engine/nodes/kind.h"

#include "engine/json/variant_name.h"

namespace engine::nodes {

base::Result<Kind> read_kind(json::Reader& r) {
    VL_TRY(json::Kind found, r.peek());
    if (found != json::Kind::String && found != json::Kind::Object) return r.type_error("variant identifier");
    VL_TRY(std::size_t index, json::read_variant_name(r, kind_names));
    return static_cast<Kind>(index);
}

}  // namespace engine::nodes
