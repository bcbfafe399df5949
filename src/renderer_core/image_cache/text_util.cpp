/*
 * Cuts XML names at their first colon; the result is a view into the caller's characters.
 */
#include "renderer_core/image_cache/text_util.h"

namespace renderer_core::image_cache {

std::string_view local_name(std::string_view qualified) {
    std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

}  // namespace renderer_core::image_cache
