#pragma once
// Small text checks shared by the SVG and OpenRaster readers.

#include <string_view>

namespace renderer_core::image_cache {

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool valid_utf8(std::string_view s);

// The part of an XML name after its namespace prefix: "inkscape:label" gives "label".
std::string_view local_name(std::string_view qualified);

}  // namespace renderer_core::image_cache
