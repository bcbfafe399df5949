#pragma once
// What the SVG library must never see. Some values make librsvg panic inside its text layout,
// and a panic aborts the whole process across its C interface: a font size of a few million
// user units makes the font engine fail, and librsvg then asserts on the negative extents it
// gets back. Such documents are refused before librsvg parses them.

#include <optional>
#include <string>
#include <string_view>

namespace renderer_core::image_cache {

// Font sizes above this many user units are refused (librsvg aborts from about 2 million on).
inline constexpr double kMaxSvgFontSize = 524288.0;

// Why the SVG text `xml` must not reach librsvg, or nothing when it may. The check bounds the
// font size every element can end up with, from above: every style sheet rule is taken to apply
// to every element, and an element that `use` can instantiate is taken to sit wherever a `use`
// element does. Text the XML reader cannot read is refused too, since it cannot be checked.
std::optional<std::string> svg_refusal(std::string_view xml);

}  // namespace renderer_core::image_cache
