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

// The SVG with the window stretched over its whole viewport by a transform of its root,
// scale(drawing size / window size) translate(−window corner): drawn with the whole drawing's
// viewport under a matrix that maps that viewport onto the window, each part lands where it
// would in the whole drawing, and librsvg's layers (which take the size of
// the viewport) cover the window only. The root stays the root, with its own size and view box,
// so that style sheets match and percentages resolve as in the whole drawing. Nothing when the
// text is not UTF-8 XML, has a document type (its entities could stand for anything), uses
// filters (which read beyond the window), or gives the root a transform of its own (which the
// window's would have to be merged with).
std::optional<std::string> svg_window_document(std::string_view svg, const SvgWindow& window);

// Whether librsvg may draw parts of the drawing through layers of their own, which it sizes by
// the whole viewport: an element with group opacity, a mask, a clip path, a filter or a blend
// mode, set as an attribute, in a style attribute or in a style sheet (a backslash in CSS counts,
// as an escape could spell any of them). True also when the text cannot be read as UTF-8 XML
// (compressed SVG, say) or has a document type.
bool svg_draws_layers(std::string_view svg);

// What of a drawing decides how far beyond its box its draws can ink, read from its elements.
struct SvgFeatures {
    bool layers = true;  // as svg_draws_layers
    // Ink that librsvg's measure of a drawing leaves out: markers (a marker property other than
    // none), images, or a style sheet processing instruction (which could add any of them).
    bool unmeasured = true;
    bool text = true;  // a text element
};

// The features of a drawing; all of them when the text cannot be read as UTF-8 XML (compressed
// SVG, say) or has a document type.
SvgFeatures svg_features(std::string_view svg);

// The style text with display turned off: pieces split at ";" and trimmed, empty pieces and
// those beginning with "display" dropped, "display:none" appended, joined with ";".
// "fill:red; display:inline;" gives "fill:red;display:none".
std::string css_display_none(std::string_view style);

}  // namespace renderer_core::image_cache
