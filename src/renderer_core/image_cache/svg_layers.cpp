// The SVG side of pugixml.
#include "renderer_core/image_cache/svg_layers.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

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

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether `text` holds `word` (lower case) in any letter case.
bool contains_nocase(std::string_view text, std::string_view word) {
    auto same = [](char t, char w) { return ascii_lower(t) == w; };
    return std::search(text.begin(), text.end(), word.begin(), word.end(), same) != text.end();
}

bool has_doctype(const pugi::xml_document& doc) {
    for (pugi::xml_node n : doc.children())
        if (n.type() == pugi::node_doctype) return true;
    return false;
}

// Calls `visit` with every element of the document, in document order.
template <class Visit>
void for_each_element(pugi::xml_document& doc, Visit visit) {
    struct Walker : pugi::xml_tree_walker {
        Visit& visit;
        explicit Walker(Visit& v) : visit(v) {}
        bool for_each(pugi::xml_node& n) override {
            if (n.type() == pugi::node_element) visit(n);
            return true;
        }
    } walker(visit);
    doc.traverse(walker);
}

// The text of every style element, each joined from its text and CDATA nodes.
std::vector<std::string> style_sheets(pugi::xml_document& doc) {
    std::vector<std::string> sheets;
    for_each_element(doc, [&](const pugi::xml_node& n) {
        if (local_name(n.name()) != "style") return;
        std::string css;
        for (pugi::xml_node child : n.children())
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) css += child.value();
        sheets.push_back(std::move(css));
    });
    return sheets;
}

bool css_name_char(char c) {
    c = ascii_lower(c);
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Whether CSS text names `name` (lower case) as a whole word, in any letter case. Text with a
// backslash counts as naming it: an escape can spell any name.
bool css_names(std::string_view css, std::string_view name) {
    if (css.find('\\') != std::string_view::npos) return true;
    for (std::size_t at = 0; at + name.size() <= css.size(); ++at) {
        auto same = [](char n, char c) { return n == ascii_lower(c); };
        if (!std::equal(name.begin(), name.end(), css.begin() + std::ptrdiff_t(at), same)) continue;
        const bool before = at > 0 && css_name_char(css[at - 1]);
        const bool after = at + name.size() < css.size() && css_name_char(css[at + name.size()]);
        if (!before && !after) return true;
    }
    return false;
}

// Whether the document sets one of the properties `names`: as an attribute, in a style
// attribute or in a style sheet.
bool sets_any(pugi::xml_document& doc, std::initializer_list<std::string_view> names) {
    auto named = [&](std::string_view css) {
        return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return css_names(css, n); });
    };
    bool found = false;
    for_each_element(doc, [&](const pugi::xml_node& e) {
        for (pugi::xml_attribute a : e.attributes()) {
            std::string_view name = local_name(a.name());
            found = found || std::find(names.begin(), names.end(), name) != names.end() ||
                    (name == "style" && named(a.value()));
        }
    });
    for (const std::string& css : style_sheets(doc)) found = found || named(css);
    return found;
}

// `v` as a 32-bit float and the 32-bit float nearest what is left of it: their sum is `v` to
// about 48 bits.
std::pair<float, float> float_sum(double v) {
    const float high = float(v);
    return {high, float(v - double(high))};
}

// The same for a product (v > 0).
std::pair<float, float> float_product(double v) {
    const float high = float(v);
    return {high, float(v / double(high))};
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
    if (contains_nocase(svg, "filter")) return std::nullopt;
    pugi::xml_document doc;
    if (!parse(svg, doc)) return std::nullopt;
    pugi::xml_node root = doc.document_element();
    // Entities of a document type could stand for anything below.
    if (local_name(root.name()) != "svg" || has_doctype(doc) || sets_any(doc, {"filter"})) return std::nullopt;
    // The window moves the drawing by a transform of the root, which one of its own (or one a
    // style sheet might give it) would have to be merged with.
    if (root.attribute("transform") || contains_nocase(root.attribute("style").value(), "transform"))
        return std::nullopt;
    for (const std::string& css : style_sheets(doc))
        if (contains_nocase(css, "transform")) return std::nullopt;

    // The root keeps its size, view box and preserveAspectRatio, so that where each part lands
    // and what percentages are of stay as in the whole drawing. Its transform stretches the
    // window over the whole viewport, which the caller maps back onto the window.
    // librsvg reads the numbers of a transform as 32-bit floats: each factor and offset is
    // written as the product or sum of two, which it multiplies out in 64 bits.
    const auto [sx, sx_rest] = float_product(w.drawing_width / w.width);
    const auto [sy, sy_rest] = float_product(w.drawing_height / w.height);
    const auto [tx, tx_rest] = float_sum(-w.x);
    const auto [ty, ty_rest] = float_sum(-w.y);
    for (float v : {sx, sy, sx_rest, sy_rest, tx, ty, tx_rest, ty_rest})
        if (!std::isfinite(v)) return std::nullopt;
    if (sx == 0 || sy == 0 || sx_rest == 0 || sy_rest == 0) return std::nullopt;
    root.append_attribute("transform") =
        fmt::format("scale({} {}) scale({} {}) translate({} {}) translate({} {})", sx, sy, sx_rest, sy_rest, tx, ty,
                    tx_rest, ty_rest)
            .c_str();
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(out).str();
}

bool svg_draws_layers(std::string_view svg) {
    pugi::xml_document doc;
    if (!parse(svg, doc) || has_doctype(doc)) return true;
    return sets_any(doc, {"opacity", "mask", "clip-path", "filter", "mix-blend-mode", "isolation"});
}

namespace {

bool is_marker_property(std::string_view name) {
    return name == "marker" || name == "marker-start" || name == "marker-mid" || name == "marker-end";
}

// Whether a style attribute's declarations give a marker property a value other than none.
bool style_sets_marker(std::string_view style) {
    if (style.find('\\') != std::string_view::npos) return true;  // an escape can spell any name
    if (!contains_nocase(style, "marker")) return false;
    std::size_t start = 0;
    while (start <= style.size()) {
        std::size_t end = style.find(';', start);
        if (end == std::string_view::npos) end = style.size();
        std::string_view piece = style.substr(start, end - start);
        std::size_t colon = piece.find(':');
        if (colon != std::string_view::npos) {
            std::string name(base::trim_ascii_white_space(piece.substr(0, colon)));
            std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
            std::string_view value = base::trim_ascii_white_space(piece.substr(colon + 1));
            if (is_marker_property(name) && !(value.size() == 4 && contains_nocase(value, "none"))) return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

SvgFeatures svg_features(std::string_view svg) {
    pugi::xml_document doc;
    if (!base::is_valid_utf8(svg) ||
        !doc.load_buffer(svg.data(), svg.size(), kParseOptions | pugi::parse_pi, pugi::encoding_utf8) ||
        has_doctype(doc))
        return {};
    SvgFeatures f;
    f.layers = sets_any(doc, {"opacity", "mask", "clip-path", "filter", "mix-blend-mode", "isolation"});
    f.text = false;
    f.unmeasured = false;
    for (pugi::xml_node n : doc.children())
        if (n.type() == pugi::node_pi && std::string_view(n.name()) == "xml-stylesheet") f.unmeasured = true;
    for_each_element(doc, [&](const pugi::xml_node& e) {
        const std::string_view name = local_name(e.name());
        f.text = f.text || name == "text";
        f.unmeasured = f.unmeasured || name == "image" || name == "feImage";
        for (pugi::xml_attribute a : e.attributes()) {
            const std::string_view attribute = local_name(a.name());
            const std::string_view value = base::trim_ascii_white_space(a.value());
            if (is_marker_property(attribute) && value != "none") f.unmeasured = true;
            if (attribute == "style" && style_sets_marker(a.value())) f.unmeasured = true;
        }
    });
    for (const std::string& css : style_sheets(doc))
        f.unmeasured = f.unmeasured || css_names(css, "marker") || css_names(css, "marker-start") ||
                       css_names(css, "marker-mid") || css_names(css, "marker-end");
    return f;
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
