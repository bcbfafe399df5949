/*
 * Walks a scene's whole node list, reachable from the roots or not, and gathers the strings of its
 * image paths.
 */
#include "engine/document/image_sources.h"

#include <variant>

namespace engine::document {

values::TextSet image_sources(const SingleScene& scene) {
    values::TextSet set;
    for (const auto& node : scene.nodes)
        if (const auto* image = std::get_if<nodes::Image>(&node.kind); image && image->path)
            values::collect_strings(*image->path, set);
    return set;
}

}  // namespace engine::document
