#include "renderer_core/image_cache/svg_guard.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/trim.h"
#include "base/utf8.h"
#include "renderer_core/image_cache/limits.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/image_cache/text_util.h"

namespace renderer_core::image_cache {
namespace {

// The font size of an element without one: CSS "medium".
constexpr double kInitialFontSize = 16.0;
// Rounds of `use` contexts followed before a document counts as unbounded.
constexpr int kMaxUseRounds = 32;
// What entity expansion of one value may grow to.
constexpr std::size_t kMaxExpandedBytes = std::size_t(1) << 20;

struct Refused {
    std::string reason;
};

// Embedded documents may embed documents in turn; this deep is refused.
constexpr int kMaxEmbedDepth = 4;

std::optional<std::string> refusal(std::string_view xml, int depth);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The most a font-size declaration can make of an element's size: at most `absolute` user
// units, or `relative` times the parent's size.
struct Growth {
    double absolute = 0;
    double relative = 0;

    void merge(const Growth& o) {
        absolute = std::max(absolute, o.absolute);
        relative = std::max(relative, o.relative);
    }
    double applied(double parent) const { return std::max(absolute, relative * parent); }
};

// One value token: a length, a percentage or a keyword. Non-finite numbers count as unbounded;
// units we do not know count both ways.
Growth token_growth(std::string_view token) {
    Growth g;
    std::string t = lower(token);
    std::string_view s = t;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) v = HUGE_VAL;
    if (end == s.data() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        if (s == "larger") g.relative = 1.2;
        else if (s == "inherit" || s == "unset" || s == "initial") g.relative = 1.0;
        else if (s.starts_with("x") || s == "small" || s == "medium" || s == "large") g.absolute = 48.0;
        return g;
    }
    if (negative) return g;  // invalid: the declaration is dropped
    if (!std::isfinite(v)) v = HUGE_VAL;
    std::string_view unit(end, std::size_t(s.data() + s.size() - end));
    if (unit.empty() || unit == "px") g.absolute = v;
    else if (unit == "in") g.absolute = v * 96.0;
    else if (unit == "cm") g.absolute = v * 96.0 / 2.54;
    else if (unit == "mm") g.absolute = v * 96.0 / 25.4;
    else if (unit == "q") g.absolute = v * 96.0 / 101.6;
    else if (unit == "pt") g.absolute = v * 96.0 / 72.0;
    else if (unit == "pc") g.absolute = v * 16.0;
    else if (unit == "%") g.relative = v / 100.0;
    else if (unit == "em" || unit == "ex" || unit == "ch" || unit == "rem") g.relative = v;
    else g.absolute = g.relative = v;
    return g;
}

// A font-size or font value: every token counts (a font shorthand's size has no fixed place).
Growth value_growth(std::string_view value) {
    Growth g;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && (is_space(value[i]) || value[i] == '/' || value[i] == ',')) ++i;
        std::size_t b = i;
        while (i < value.size() && !is_space(value[i]) && value[i] != '/' && value[i] != ',') ++i;
        if (i > b) g.merge(token_growth(value.substr(b, i - b)));
    }
    return g;
}

bool is_font_property(std::string_view name) { return name == "font-size" || name == "font"; }

// CSS text with comments removed and escapes decoded, so that no spelling hides a property.
std::string css_plain(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (std::size_t i = 0; i < css.size();) {
        if (css.compare(i, 2, "/*") == 0) {
            std::size_t e = css.find("*/", i + 2);
            i = e == std::string_view::npos ? css.size() : e + 2;
            out.push_back(' ');
        } else if (css[i] == '\\' && i + 1 < css.size()) {
            std::size_t j = i + 1, k = j;
            unsigned code = 0;
            for (int d; k < css.size() && k - j < 6 && (d = hex_digit(css[k])) >= 0; ++k) code = code * 16 + unsigned(d);
            if (k > j) {
                if (k < css.size() && is_space(css[k])) ++k;
                out.push_back(code < 0x80 ? char(code) : '?');
                i = k;
            } else {
                if (css[j] != '\n') out.push_back(css[j]);
                i = j + 1;
            }
        } else {
            out.push_back(css[i++]);
        }
    }
    return out;
}

// The font growth declared in a style sheet or a style attribute.
Growth declarations_growth(std::string_view css_text) {
    std::string css = css_plain(css_text);
    Growth g;
    std::size_t start = 0;
    while (start <= css.size()) {
        std::size_t end = css.find_first_of("{};", start);
        if (end == std::string::npos) end = css.size();
        std::string_view piece(css.data() + start, end - start);
        std::size_t colon = piece.find(':');
        if (colon != std::string_view::npos && is_font_property(lower(base::trim_ascii_white_space(piece.substr(0, colon)))))
            g.merge(value_growth(piece.substr(colon + 1)));
        start = end + 1;
    }
    return g;
}

// The internal entities of the document type, which librsvg's XML reader expands and ours
// leaves as they are.
class Entities {
public:
    std::optional<Refused> read(std::string_view doctype) {
        for (std::size_t at = doctype.find("<!ENTITY"); at != std::string_view::npos;
             at = doctype.find("<!ENTITY", at + 1)) {
            std::size_t i = at + 8;
            while (i < doctype.size() && is_space(doctype[i])) ++i;
            if (i < doctype.size() && doctype[i] == '%') return Refused{"it declares parameter entities"};
            std::size_t b = i;
            while (i < doctype.size() && !is_space(doctype[i]) && doctype[i] != '"' && doctype[i] != '\'') ++i;
            std::string name(doctype.substr(b, i - b));
            while (i < doctype.size() && is_space(doctype[i])) ++i;
            std::string value;  // external entities are never loaded
            if (i < doctype.size() && (doctype[i] == '"' || doctype[i] == '\'')) {
                std::size_t e = doctype.find(doctype[i], i + 1);
                if (e == std::string_view::npos) e = doctype.size();
                value = std::string(doctype.substr(i + 1, e - i - 1));
            }
            if (value.find('<') != std::string::npos) return Refused{"an entity holds markup"};
            map_.insert_or_assign(std::move(name), std::move(value));
        }
        return std::nullopt;
    }

    // `s` with entity references replaced until none is left; nothing when it grows too large.
    std::optional<std::string> expand(std::string_view s) const {
        std::string text(s);
        for (int round = 0; !map_.empty() && text.find('&') != std::string::npos; ++round) {
            if (round == 16) return std::nullopt;
            std::string next;
            bool changed = false;
            for (std::size_t i = 0; i < text.size();) {
                std::size_t semi = text[i] == '&' ? text.find(';', i) : std::string::npos;
                auto found = semi == std::string::npos ? map_.end() : map_.find(text.substr(i + 1, semi - i - 1));
                if (found != map_.end()) {
                    next += found->second;
                    i = semi + 1;
                    changed = true;
                } else {
                    next.push_back(text[i++]);
                }
                if (next.size() > kMaxExpandedBytes) return std::nullopt;
            }
            text = std::move(next);
            if (!changed) break;
        }
        return text;
    }

private:
    std::map<std::string, std::string, std::less<>> map_;
};

std::optional<std::string> base64_decode(std::string_view in) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else if (c == '=' || is_space(c)) continue;
        else return std::nullopt;
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        int hi, lo;
        if (in[i] == '%' && i + 2 < in.size() && (hi = hex_digit(in[i + 1])) >= 0 && (lo = hex_digit(in[i + 2])) >= 0) {
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

bool raster_signature(std::string_view d) {
    return d.starts_with("\x89PNG") || d.starts_with("\xFF\xD8\xFF") || d.starts_with("GIF8") ||
           (d.size() >= 12 && d.starts_with("RIFF") && d.substr(8, 4) == "WEBP");
}

// librsvg draws images embedded as data: URLs, SVG ones with itself: every one that is not
// plainly a raster image must pass the same check.
std::optional<Refused> check_embedded(std::string_view text, int depth) {
    std::string low = lower(text);
    for (std::size_t at = low.find("data:"); at != std::string::npos; at = low.find("data:", at + 1)) {
        std::size_t comma = low.find(',', at);
        if (comma == std::string::npos) continue;
        std::size_t end = low.find_first_of(")\"'", comma + 1);
        if (end == std::string::npos) end = low.size();
        std::string_view header = std::string_view(low).substr(at + 5, comma - at - 5);
        std::string_view payload = text.substr(comma + 1, end - comma - 1);
        std::optional<std::string> data =
            header.ends_with(";base64") ? base64_decode(payload) : std::optional(percent_decode(payload));
        if (!data) continue;  // librsvg cannot read it either
        if (raster_signature(*data)) continue;
        if (depth >= kMaxEmbedDepth) return Refused{"its embedded images nest too deep"};
        if (std::optional<std::string> why = refusal(*data, depth + 1))
            return Refused{"an embedded image is refused: " + *why};
    }
    return std::nullopt;
}

class FontSizeBound {
public:
    FontSizeBound(const Entities& entities, int depth) : entities_(entities), depth_(depth) {}

    std::optional<Refused> check(const pugi::xml_node& root) {
        // Style sheets first: their rules are taken to reach every element.
        std::vector<pugi::xml_node> stack{root};
        while (!stack.empty()) {
            pugi::xml_node n = stack.back();
            stack.pop_back();
            if (n.type() != pugi::node_element) continue;
            if (local_name(n.name()) == "style") {
                std::string text;
                for (pugi::xml_node c : n.children())
                    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
                std::optional<std::string> css = entities_.expand(text);
                if (!css) return Refused{"an entity expands too far"};
                sheet_.merge(declarations_growth(*css));
                if (auto r = check_embedded(*css, depth_)) return r;
            }
            for (pugi::xml_attribute a : n.attributes()) {
                std::optional<std::string> value = entities_.expand(a.value());
                if (!value) return Refused{"an entity expands too far"};
                if (auto r = check_embedded(*value, depth_)) return r;
            }
            for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
        }
        // An element `use` instantiates takes its font size from the use element's place, which
        // may itself be inside an instantiated element: follow those rounds until none grows.
        double use_context = 0;
        for (int round = 0; round < kMaxUseRounds; ++round) {
            double at_use = 0;
            if (auto r = walk(root, use_context, at_use)) return r;
            if (at_use <= use_context) return std::nullopt;
            use_context = at_use;
        }
        return Refused{"its use references nest too deep"};
    }

private:
    std::optional<Refused> walk(const pugi::xml_node& root, double use_context, double& at_use) {
        std::vector<std::pair<pugi::xml_node, double>> stack{{root, kInitialFontSize}};
        while (!stack.empty()) {
            auto [n, parent] = stack.back();
            stack.pop_back();
            if (n.type() != pugi::node_element) continue;
            Growth own = sheet_;
            for (pugi::xml_attribute a : n.attributes()) {
                std::string_view name = local_name(a.name());
                if (name == "id") parent = std::max(parent, use_context);
                if (!is_font_property(name) && name != "style") continue;
                std::optional<std::string> value = entities_.expand(a.value());
                if (!value) return Refused{"an entity expands too far"};
                own.merge(name == "style" ? declarations_growth(*value) : value_growth(*value));
            }
            double size = std::max(parent, own.applied(parent));
            if (!(size <= kMaxSvgFontSize)) {
                return Refused{fmt::format("a font size may reach {:g}, beyond the {:g} text layout takes", size,
                                           kMaxSvgFontSize)};
            }
            if (local_name(n.name()) == "use") at_use = std::max(at_use, size);
            for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) stack.emplace_back(c, size);
        }
        return std::nullopt;
    }

    const Entities& entities_;
    int depth_;
    Growth sheet_;
};

}  // namespace

namespace {

std::optional<std::string> refusal(std::string_view data, int depth) {
    std::optional<std::string> inflated;
    if (is_gzip(data)) {
        inflated = gunzip(data, kMaxDataBytes);
        if (!inflated) return "damaged or oversized gzip data";
        data = *inflated;
    }
    std::string_view xml = data;
    pugi::xml_document doc;
    constexpr unsigned kOptions = pugi::parse_default | pugi::parse_doctype;
    if (!base::is_valid_utf8(xml) || !doc.load_buffer(xml.data(), xml.size(), kOptions, pugi::encoding_utf8))
        return "it cannot be read as XML";
    Entities entities;
    for (pugi::xml_node n : doc.children()) {
        if (n.type() != pugi::node_doctype) continue;
        if (auto r = entities.read(n.value())) return std::move(r->reason);
    }
    FontSizeBound bound(entities, depth);
    if (auto r = bound.check(doc.document_element())) return std::move(r->reason);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> svg_refusal(std::string_view xml) { return refusal(xml, 0); }

}  // namespace renderer_core::image_cache
