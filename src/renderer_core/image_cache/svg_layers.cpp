// The SVG side of pugixml.
#include "renderer_core/image_cache/svg_layers.h"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include <pugixml.hpp>

#include "base/trim.h"
#include "base/utf8.h"
#include "renderer_core/image_cache/text_util.h"

namespace renderer_core::image_cache {
namespace {

// Whitespace-only text is kept so that rewritten documents lay out text as the original does.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration | pugi::parse_doctype;

bool parse(std::string_view svg, pugi::xml_document& doc) {
    if (!base::is_valid_utf8(svg)) return false;
    return doc.load_buffer(svg.data(), svg.size(), kParseOptions, pugi::encoding_utf8);
}

// The layer label of a direct child of the root, or nothing when it is not a layer group.
std::optional<pugi::xml_attribute> layer_label(const pugi::xml_node& node) {
    if (node.type() != pugi::node_element || local_name(node.name()) != "g") return std::nullopt;
    for (pugi::xml_attribute a : node.attributes())
        if (local_name(a.name()) == "label") return a;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> svg_layer_labels(std::string_view svg) {
    std::vector<std::string> labels;
    pugi::xml_document doc;
    if (!parse(svg, doc)) return labels;
    for (pugi::xml_node child : doc.document_element().children())
        if (auto label = layer_label(child)) labels.emplace_back(label->value());
    return labels;
}

std::optional<std::string> hide_other_layers(std::string_view svg, std::string_view label) {
    pugi::xml_document doc;
    if (!parse(svg, doc)) return std::nullopt;
    for (pugi::xml_node child : doc.document_element().children()) {
        auto l = layer_label(child);
        if (!l || std::string_view(l->value()) == label) continue;
        pugi::xml_attribute style = child.attribute("style");
        if (!style) style = child.append_attribute("style");
        style.set_value(css_display_none(style.value()).c_str());
    }
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(out).str();
}

std::optional<std::string> svg_window_document(std::string_view svg, const SvgWindow& w) {
    // A filter reads what lies around the pixels it makes, beyond any window.
    constexpr std::string_view kFilter = "filter";
    auto it = std::search(svg.begin(), svg.end(), kFilter.begin(), kFilter.end(),
                          [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
    if (it != svg.end()) return std::nullopt;
    pugi::xml_document doc;
    if (!parse(svg, doc)) return std::nullopt;
    pugi::xml_node root = doc.document_element();
    if (local_name(root.name()) != "svg") return std::nullopt;
    // Entities of a document type would not survive the move into another document.
    for (pugi::xml_node n : doc.children())
        if (n.type() == pugi::node_doctype) return std::nullopt;
    // The outer viewport maps its units one to one onto the window; the drawing keeps the
    // place and size a whole-drawing viewport gives it, and is not cut to its own box (an
    // outermost drawing is not).
    pugi::xml_document outer;
    pugi::xml_node o = outer.append_child("svg");
    o.append_attribute("xmlns") = "http://www.w3.org/2000/svg";
    o.append_attribute("width") = fmt::format("{}", w.width).c_str();
    o.append_attribute("height") = fmt::format("{}", w.height).c_str();
    o.append_attribute("viewBox") = fmt::format("{} {} {} {}", w.x, w.y, w.width, w.height).c_str();
    o.append_attribute("preserveAspectRatio") = "none";
    pugi::xml_node inner = o.append_copy(root);
    for (const char* name : {"x", "y", "width", "height", "overflow"}) inner.remove_attribute(name);
    inner.append_attribute("x") = "0";
    inner.append_attribute("y") = "0";
    inner.append_attribute("width") = fmt::format("{}", w.drawing_width).c_str();
    inner.append_attribute("height") = fmt::format("{}", w.drawing_height).c_str();
    inner.append_attribute("overflow") = "visible";
    std::ostringstream out;
    outer.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(out).str();
}

std::string css_display_none(std::string_view style) {
    std::string out;
    std::size_t start = 0;
    while (start <= style.size()) {
        std::size_t end = style.find(';', start);
        if (end == std::string_view::npos) end = style.size();
        std::string_view piece = base::trim_ascii_white_space(style.substr(start, end - start));
        if (!piece.empty() && !piece.starts_with("display")) {
            out.append(piece);
            out.push_back(';');
        }
        start = end + 1;
    }
    out.append("display:none");
    return out;
}

}  // namespace renderer_core::image_cache
