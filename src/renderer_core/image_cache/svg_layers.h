#pragma once
// Layer groups of an SVG document, read and rewritten with the XML reader: a top-level `g`
// element with a `label` attribute (any namespace prefix, as Inkscape writes inkscape:label)
// is a layer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace renderer_core::image_cache {

// The labels of the root element's direct child layer groups, in document order (duplicates
// kept). Empty when the text is not UTF-8 XML (as compressed SVG is not).
std::vector<std::string> svg_layer_labels(std::string_view svg);

// The SVG with every layer group whose label differs from `label` hidden through its style
// attribute, written back as XML text. Nothing when the text is not UTF-8 XML.
std::optional<std::string> hide_other_layers(std::string_view svg, std::string_view label);

// A part of a drawing: the rectangle (x, y)–(x + width, y + height) in the units of a drawing of
// `drawing_width` × `drawing_height`.
struct SvgWindow {
    double drawing_width = 0, drawing_height = 0;
    double x = 0, y = 0, width = 0, height = 0;
};

// The SVG nested, as it is, in a document whose viewport is the window: drawn with that
// viewport, the drawing lands where it would with a viewport of its whole size, and librsvg's
// layers (which take the size of the viewport) cover the window only. Nothing when the text is
// not UTF-8 XML, has a document type (its entities would not move along), or uses filters
// (which read beyond the window).
std::optional<std::string> svg_window_document(std::string_view svg, const SvgWindow& window);

// The style text with display turned off: pieces split at ";" and trimmed, empty pieces and
// those beginning with "display" dropped, "display:none" appended, joined with ";".
// "fill:red; display:inline;" gives "fill:red;display:none".
std::string css_display_none(std::string_view style);

}  // namespace renderer_core::image_cache
