/*
 * Appends a scene, or some of its nodes, to a string as compact JSON. Writer turns values and
 * single records into text, and write_list takes it through the tree with its own stack. The two
 * share the work on a record with children: Writer stops after the opening bracket of the child
 * array and returns the children, and write_list writes them and then closes the record. Commas
 * between keys come from the entry functions, so an object's first key is written by hand before
 * they are used. Inherited values and absent optional ones leave no key behind.
 */
#include "renderer_core/scene/scene_json.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json_write.h"
#include "base/overloaded.h"

namespace renderer_core::scene {

using namespace std::string_view_literals;

namespace {

// --- the writer ------------------------------------------------------------------------------

class Writer {
public:
    // Keeps a reference to `out`, which must outlive the writer. Text is only ever appended, so
    // what the string already holds stays in front.
    explicit Writer(std::string& out) : out_(out) {}

    void raw(std::string_view s) { out_.append(s); }
    void raw(char c) { out_.push_back(c); }

    void number(double v) { base::write_json_number(out_, v); }
    // Takes the float unwidened: as a double, 0.1f would be 0.10000000149011612, and those digits
    // are noise to a reader.
    void number32(float v) { base::write_json_number32(out_, v); }
    void id(uint64_t v) {
        // The largest id, 18446744073709551615, has 20 digits. It fits, so to_chars cannot fail
        // and its error code is not looked at.
        char buf[24];
        out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    }
    void boolean(bool v) { raw(v ? "true"sv : "false"sv); }
    void string(std::string_view s) { base::write_json_string(out_, s); }
    // A null pointer, which a default-made span has, is written as an empty string, so the key
    // still gets a valid value.
    void text(const SharedText& t) { string(t ? std::string_view(*t) : std::string_view()); }
    void color(const Color& c) {
        // Two quotes leave room for nine characters, so write_hex must return at most 9 for the
        // closing quote at n + 1 to stay inside the buffer. With n = 7, nine bytes are appended.
        char buf[11];
        buf[0] = '"';
        const size_t n = color::write_hex(c, buf + 1);
        buf[n + 1] = '"';
        out_.append(buf, n + 2);
    }
    // A solid colour is a plain string and a gradient is an object, so a reader can tell them
    // apart by JSON type. Stops are written as [offset,color] pairs in their stored order.
    void paint(const Paint& p) {
        std::visit(base::overloaded{[&](const Color& c) { color(c); },
                                    [&](const LinearGradient& g) {
                                        raw("{\"stops\":["sv);
                                        bool first = true;
                                        for (const GradientStop& s : g.stops) {
                                            raw(first ? "["sv : ",["sv);
                                            first = false;
                                            number(s.offset);
                                            raw(',');
                                            color(s.color);
                                            raw(']');
                                        }
                                        raw("],\"angle\":"sv);
                                        number(g.angle);
                                        raw('}');
                                    }},
                   p);
    }
    void align(TextAlign a) {
        // There is no default, so a compiler can warn when an alignment is added. A value not
        // listed would write nothing and leave its key without a value.
        switch (a) {
            case TextAlign::Left: raw("\"left\""sv); return;
            case TextAlign::Center: raw("\"center\""sv); return;
            case TextAlign::Right: raw("\"right\""sv); return;
            case TextAlign::Justify: raw("\"justify\""sv); return;
        }
    }
    // The commas are written by hand here, and each number goes through number32 to keep single
    // precision.
    void transform(const AffineTransform& t) {
        raw("{\"a\":"sv), number32(t.a);
        raw(",\"b\":"sv), number32(t.b);
        raw(",\"c\":"sv), number32(t.c);
        raw(",\"d\":"sv), number32(t.d);
        raw(",\"e\":"sv), number32(t.e);
        raw(",\"f\":"sv), number32(t.f);
        raw('}');
    }

    // Entries after the first of an object: `key` is written as ,"key":
    template <class T, class F>
    void entry(std::string_view key, const T& v, F&& write) {
        // The leading comma makes this valid only after a first key: entry("italic", true, …)
        // appends ,"italic":true. The key is not escaped, so it must need no escaping, and `write`
        // must append exactly one JSON value.
        raw(',');
        raw('"');
        raw(key);
        raw("\":"sv);
        write(v);
    }
    void num_entry(std::string_view key, double v) { entry(key, v, [&](double x) { number(x); }); }
    void opt_num_entry(std::string_view key, const std::optional<double>& v) {
        // An absent value leaves the key out instead of writing null, so null is not mistaken for
        // "not set".
        if (v) num_entry(key, *v);
    }
    void opt_paint_entry(std::string_view key, const std::optional<Paint>& v) {
        if (v) entry(key, *v, [&](const Paint& p) { paint(p); });
    }
    template <class T, class F>
    void inheritable_entry(std::string_view key, const Inheritable<T>& v, F&& write) {
        // An inherited value is dropped even though the node carries it: an alpha of 0.5 in state
        // Inherited writes nothing.
        if (v.is_own()) entry(key, v.value, write);
    }
    void z_level_entry(const Inheritable<double>& z) {
        inheritable_entry("z_level"sv, z, [&](double x) { number(x); });
    }

    // Adds the box keys straight to the surrounding record, with no object of their own. The
    // record must already hold a key, since even "x" starts with a comma.
    void node_box(const NodeBox& b) {
        num_entry("x"sv, b.x);
        num_entry("y"sv, b.y);
        num_entry("width"sv, b.width);
        num_entry("height"sv, b.height);
        z_level_entry(b.z_level);
        num_entry("scale_x"sv, b.scale_x);
        num_entry("scale_y"sv, b.scale_y);
        num_entry("rotation"sv, b.rotation);
        num_entry("pivot_x"sv, b.pivot_x);
        num_entry("pivot_y"sv, b.pivot_y);
    }
    // Flat like node_box, so the keys carry the camera_ prefix to stay apart from the x and y of a
    // group.
    void camera(const Camera& c) {
        num_entry("camera_zoom"sv, c.camera_zoom);
        num_entry("camera_x"sv, c.camera_x);
        num_entry("camera_y"sv, c.camera_y);
    }
    // Apart from the dash, these keys are written even at their defaults, since a shape's style
    // has no inherited state.
    void style(const Style& s) {
        entry("fill_color"sv, s.fill_color, [&](const Paint& p) { paint(p); });
        entry("stroke_color"sv, s.stroke_color, [&](const Color& c) { color(c); });
        num_entry("stroke_width"sv, s.stroke_width);
        num_entry("alpha"sv, s.alpha);
        // A solid line has no "dash" key; a dashed one gets a two-number array, drawn length
        // first.
        if (s.dash) {
            entry("dash"sv, *s.dash, [&](const std::pair<double, double>& d) {
                raw('['), number(d.first), raw(','), number(d.second), raw(']');
            });
        }
        num_entry("dash_offset"sv, s.dash_offset);
    }
    // Each field here is inheritable, so a span that sets nothing itself adds no text at all, and
    // a reader sees exactly what was set on it.
    void text_style(const TextStyle& t) {
        auto num = [&](double x) { number(x); };
        inheritable_entry("fill_color"sv, t.fill_color, [&](const Paint& p) { paint(p); });
        inheritable_entry("stroke_color"sv, t.stroke_color, [&](const Color& c) { color(c); });
        inheritable_entry("stroke_width"sv, t.stroke_width, num);
        inheritable_entry("alpha"sv, t.alpha, num);
        inheritable_entry("font_family"sv, t.font_family, [&](const SharedText& s) { text(s); });
        inheritable_entry("font_size"sv, t.font_size, num);
        inheritable_entry("font_weight"sv, t.font_weight, num);
        inheritable_entry("italic"sv, t.italic, [&](bool b) { boolean(b); });
        inheritable_entry("underline"sv, t.underline, num);
        inheritable_entry("strike"sv, t.strike, num);
    }
    // Shared by text nodes, lines and spans; with no overrides set it writes nothing.
    void decorations(const DecorationOverrides& d) {
        opt_paint_entry("underline_color"sv, d.underline_color);
        opt_num_entry("underline_width"sv, d.underline_width);
        opt_num_entry("underline_offset"sv, d.underline_offset);
        opt_paint_entry("strike_color"sv, d.strike_color);
        opt_num_entry("strike_width"sv, d.strike_width);
        opt_num_entry("strike_offset"sv, d.strike_offset);
    }
    // Gives [] for an empty list. A null text inside the list becomes an empty string, so
    // positions are kept.
    void texts(std::span<const SharedText> list) {
        raw('[');
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) raw(',');
            text(list[i]);
        }
        raw(']');
    }

    void path_command(const PathCommand& cmd) {
        std::visit(base::overloaded{
                       [&](const PathMove& m) { point_command("{\"kind\":\"move\",\"id\":"sv, m.id, m.x, m.y); },
                       [&](const PathLine& l) { point_command("{\"kind\":\"line\",\"id\":"sv, l.id, l.x, l.y); },
                       [&](const PathCubic& c) {
                           raw("{\"kind\":\"cubic\",\"id\":"sv);
                           id(c.id);
                           num_entry("x"sv, c.x);
                           num_entry("y"sv, c.y);
                           num_entry("c1_x"sv, c.c1_x);
                           num_entry("c1_y"sv, c.c1_y);
                           num_entry("c2_x"sv, c.c2_x);
                           num_entry("c2_y"sv, c.c2_y);
                           raw('}');
                       },
                       [&](const PathClose& c) {
                           raw("{\"kind\":\"close\",\"id\":"sv);
                           id(c.id);
                           raw('}');
                       }},
                   cmd);
    }
    // Starts with the id and has no "kind", unlike nodes, because the "layers" array holds nothing
    // else.
    void image_layer(const ImageLayer& l) {
        raw("{\"id\":"sv);
        id(l.id);
        entry("layer_name"sv, l.layer_name, [&](const SharedText& s) { text(s); });
        node_box(l.node_box);
        num_entry("alpha"sv, l.alpha);
        // Written a second time on purpose: the record carries the layer's own z-level after
        // its box keys as well.
        z_level_entry(l.z_level);
        raw('}');
    }

    // Leaf records are written whole. A record with children is written up to and including
    // the "[" of its "children" array; the caller then writes the children and closes with "]}".
    // Returns the children still to write, or nothing for a leaf.
    using List = std::variant<std::span<const Node>, std::span<const TextChild>>;
    using Children = std::optional<List>;

    Children open_node(const Node& n) {
        // The id comes first and open_kind adds the kind after it. Overload choice follows the
        // content type, so a new kind of node without its own open_kind does not compile.
        raw("{\"id\":"sv);
        id(n.id);
        return std::visit([&](const auto& k) { return open_kind(k); }, n.content);
    }

    // Here the kind comes before the id, the reverse of a node record. A line may hold further
    // lines or spans, so its children are handed back to write_list, while a span is finished
    // here.
    Children open_text_child(const TextChild& c) {
        return std::visit(base::overloaded{
                              [&](const TextGroup& g) -> Children {
                                  raw("{\"kind\":\"tline\",\"id\":"sv);
                                  id(g.id);
                                  text_style(g.text_style);
                                  if (g.text_align) entry("text_align"sv, *g.text_align, [&](TextAlign a) { align(a); });
                                  decorations(g.decorations);
                                  raw(",\"children\":["sv);
                                  // The span points into the scene and copies nothing, so the
                                  // scene must not change while it is being written.
                                  return std::span<const TextChild>(g.children);
                              },
                              [&](const TextSpan& s) -> Children {
                                  raw("{\"kind\":\"tspan\",\"id\":"sv);
                                  id(s.id);
                                  entry("text"sv, s.text, [&](const SharedText& t) { text(t); });
                                  text_style(s.text_style);
                                  if (s.override_offset) {
                                      entry("override_offset"sv, *s.override_offset, [&](const std::pair<float, float>& o) {
                                          raw('['), number32(o.first), raw(','), number32(o.second), raw(']');
                                      });
                                  }
                                  if (s.override_transform)
                                      entry("override_transform"sv, *s.override_transform,
                                            [&](const AffineTransform& t) { transform(t); });
                                  decorations(s.decorations);
                                  raw('}');
                                  return std::nullopt;
                              }},
                          c);
    }

private:
    // `head` must open the object and end just before the id value. Moves and lines share this
    // since they differ only in that text.
    void point_command(std::string_view head, uint64_t cmd_id, double x, double y) {
        raw(head);
        id(cmd_id);
        num_entry("x"sv, x);
        num_entry("y"sv, y);
        raw('}');
    }

    Children open_kind(const Group& g) {
        raw(",\"kind\":\"group\""sv);
        node_box(g.node_box);
        num_entry("alpha"sv, g.alpha);
        num_entry("clip_x"sv, g.clip_x);
        num_entry("clip_y"sv, g.clip_y);
        num_entry("clip_w"sv, g.clip_w);
        num_entry("clip_h"sv, g.clip_h);
        entry("clip_enabled"sv, g.clip_enabled, [&](bool b) { boolean(b); });
        camera(g.camera);
        // The record is left open here on purpose: write_list appends the nodes and then "]}". An
        // empty group still returns a list, so it is closed the same way.
        raw(",\"children\":["sv);
        return std::span<const Node>(g.children);
    }
    Children open_kind(const Rect& r) {
        raw(",\"kind\":\"rect\""sv);
        node_box(r.node_box);
        style(r.style);
        num_entry("radius"sv, r.radius);
        raw('}');
        return std::nullopt;
    }
    Children open_kind(const Ellipse& e) {
        raw(",\"kind\":\"ellipse\""sv);
        node_box(e.node_box);
        style(e.style);
        raw('}');
        return std::nullopt;
    }
    // Counts as a leaf although it has a "children" key. Path commands cannot nest, so a plain
    // loop writes them and the record is closed here, never reaching write_list.
    Children open_kind(const Path& p) {
        raw(",\"kind\":\"path\""sv);
        style(p.style);
        z_level_entry(p.z_level);
        num_entry("crop_start"sv, p.crop_start);
        num_entry("crop_end"sv, p.crop_end);
        raw(",\"children\":["sv);
        for (size_t i = 0; i < p.children.size(); ++i) {
            if (i) raw(',');
            path_command(p.children[i]);
        }
        raw("]}"sv);
        return std::nullopt;
    }
    Children open_kind(const Text& t) {
        raw(",\"kind\":\"text\""sv);
        node_box(t.node_box);
        entry("keep_aspect"sv, t.keep_aspect, [&](bool b) { boolean(b); });
        // No "wrap" key means that no wrap width was set, which differs from a width of 0.
        opt_num_entry("wrap"sv, t.wrap);
        entry("text_align"sv, t.text_align, [&](TextAlign a) { align(a); });
        text_style(t.text_style);
        // Two levels of absence: an empty optional leaves the key out, while a set one holding a
        // null pointer writes an empty string.
        if (t.sh_language) entry("sh_language"sv, *t.sh_language, [&](const SharedText& s) { text(s); });
        if (t.sh_theme) entry("sh_theme"sv, *t.sh_theme, [&](const SharedText& s) { text(s); });
        // Without this part, neither a reveal key nor decoration keys appear, which reads the same
        // as reveal 1 with no overrides.
        if (const TextNodeUncommon* u = t.uncommon.get()) {
            // Fully revealed text leaves the key out; NaN is written (as null).
            if (!(u->reveal >= 1)) num_entry("reveal"sv, u->reveal);
            decorations(u->decorations);
        }
        raw(",\"children\":["sv);
        // Children of a text node are lines or spans, so this returns the other alternative of
        // List than a group does.
        return std::span<const TextChild>(t.children);
    }
    Children open_kind(const Image& im) {
        raw(",\"kind\":\"image\""sv);
        node_box(im.node_box);
        num_entry("alpha"sv, im.alpha);
        entry("path"sv, im.path, [&](const SharedText& s) { text(s); });
        entry("keep_aspect"sv, im.keep_aspect, [&](bool b) { boolean(b); });
        raw(",\"layers\":["sv);
        // Layers have no children of their own, so they are written in place and the image is a
        // leaf.
        for (size_t i = 0; i < im.layers.size(); ++i) {
            if (i) raw(',');
            image_layer(im.layers[i]);
        }
        raw(']');
        entry("hidden_layers"sv, im.hidden_layers, [&](const std::vector<SharedText>& l) { texts(l); });
        raw(",\"all_svg_layers\":"sv);
        // A null list and an empty one both come out as [], so the key is there for any image.
        texts(im.all_svg_layers ? std::span<const SharedText>(*im.all_svg_layers) : std::span<const SharedText>());
        raw('}');
        return std::nullopt;
    }

    std::string& out_;
};

// Writes a list of nodes or text children with an explicit stack instead of recursion: node
// records form a flat list in the document, so a chain thousands of levels deep is a small input
// and must not exhaust the thread's stack. Each list ends with `close`; nested ones with "]}".
template <class T>
void write_list(Writer& w, std::span<const T> items, std::string_view close) {
    // One open array. `rest` shrinks from the front as items are written, so the level itself
    // remembers where to go on after a nested list has ended.
    struct Level {
        Writer::List rest;  // the list's items still to write
        bool first = true;
        std::string_view close;
    };
    std::vector<Level> stack;
    // The outermost level carries the caller's closing text; deeper ones get "]}" to end both the
    // array and the record it belongs to.
    stack.push_back({items, true, close});
    // For a group holding a rect, followed by an ellipse, the group is opened and its list pushed.
    // The rect is written, that list is found empty and "]}" closes the group. The outer level
    // then goes on with a comma and the ellipse, and last comes `close`.
    while (!stack.empty()) {
        Level& top = stack.back();
        const bool done = std::visit([](const auto& rest) { return rest.empty(); }, top.rest);
        // An empty list is caught here before any item is read, so front() below is never called
        // on one.
        if (done) {
            w.raw(top.close);
            stack.pop_back();
            continue;
        }
        if (!top.first) w.raw(',');
        // Cleared before the item is opened, because a push for its children may move the levels
        // and leave `top` dangling.
        top.first = false;
        const Writer::Children next = std::visit(
            [&](auto& rest) {
                // Refers to the element in the scene, not to the span, so it stays valid when the
                // span is shortened on the next line.
                const auto& item = rest.front();
                rest = rest.subspan(1);
                // The lambda is compiled for both list types; the check keeps each from calling
                // the opener meant for the other.
                if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Node>)
                    return w.open_node(item);
                else
                    return w.open_text_child(item);
            },
            top.rest);
        if (next) stack.push_back({*next, true, "]}"sv});  // `top` is invalid from here on
    }
}

}  // namespace

void write_node_json(std::string& out, const Node& node) {
    Writer w(out);
    // The node is treated as a list of one with no closing text, which gives the bare record
    // without brackets around it.
    write_list(w, std::span<const Node>(&node, 1), ""sv);
}

void write_nodes_json(std::string& out, std::span<const Node> nodes) {
    Writer w(out);
    // The opening bracket is written here and the closing one by write_list, so no nodes at all
    // gives [].
    w.raw('[');
    write_list(w, nodes, "]"sv);
}

void write_scene_json(std::string& out, const Scene& scene) {
    Writer w(out);
    // The width is written by hand because it is the first key; the rest bring their own commas.
    // Camera keys sit directly in the scene object, as they do in a group.
    w.raw("{\"width\":"sv);
    w.number(scene.width);
    w.num_entry("height"sv, scene.height);
    w.entry("fill_color"sv, scene.fill_color, [&](const Color& c) { w.color(c); });
    w.camera(scene.camera);
    w.raw(",\"children\":["sv);
    // The closing text ends both the child array and the scene object, so nothing may be appended
    // to the scene after this call.
    write_list(w, std::span<const Node>(scene.children), "]}"sv);
}

std::string to_json(const Scene& scene) {
    std::string out;
    write_scene_json(out, scene);
    return out;
}

}  // namespace renderer_core::scene
