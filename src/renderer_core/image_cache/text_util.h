#pragma once
// XML names as the SVG and OpenRaster readers compare them.

#include <string_view>

namespace renderer_core::image_cache {

// The part of an XML name after its namespace prefix: "inkscape:label" gives "label".
std::string_view local_name(std::string_view qualified);

}  // namespace renderer_core::image_cache
