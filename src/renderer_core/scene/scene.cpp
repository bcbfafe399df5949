/*
 * Looks up a node's box and stacking key by its content. A path has no box, so z_level_value must
 * handle it before dereferencing what node_box returns.
 */
#include "renderer_core/scene/scene.h"

#include "base/overloaded.h"

namespace renderer_core::scene {

const NodeBox* node_box(const NodeContent& c) {
    return std::visit(base::overloaded{[](const Path&) -> const NodeBox* { return nullptr; },
                                       [](const auto& k) -> const NodeBox* { return &k.node_box; }},
                      c);
}

double z_level_value(const Node& n) {
    if (const auto* p = std::get_if<Path>(&n.content)) return p->z_level.value;
    return node_box(n.content)->z_level.value;
}

}  // namespace renderer_core::scene
