/*
 * Turns nodes and their parts into one-line debug text in the style "Name { a: 1, b: 2 }". A call
 * enters through one of the public debug_string functions at the end, which dispatches on the
 * variant with std::visit and lands in a show overload. The show overloads build their text with
 * Record and call show again for nested parts, so the output nests as the structs do. Expression
 * values and flow settings go to values::debug_string instead. Child nodes appear as ids only, so
 * printing a node does not walk the tree below it.
 */
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "engine/json/messages.h"
#include "engine/nodes/node.h"
#include "engine/values/debug.h"

namespace engine::nodes {

namespace {

// "Name { a: 1, b: 2 }", or the bare name when there are no fields.
class Record {
public:
    explicit Record(std::string_view name) : out_(name) {}

    // Appends one member. The first call opens the brace and later calls put a comma: "Size"
    // becomes "Size { width: 1" and then "Size { width: 1, height: 2". Name and value are copied
    // into the text during the call, so temporaries returned by show may be passed. The returned
    // reference is good only while the Record lives, which in the chains below is until the end of
    // the full expression.
    Record& field(std::string_view name, std::string_view value) {
        out_ += first_ ? " { " : ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
        out_ += value;
        return *this;
    }
    // Closes the brace on a copy, so the record itself stays open and could take more fields
    // afterwards.
    std::string str() const { return first_ ? out_ : out_ + " }"; }

private:
    // Holds the bare name while first_ is true, and after that a text whose brace is still open.
    std::string out_;
    bool first_ = true;
};

// Keeps an unset attribute apart from a set one: unset prints "AttrExpr(None)", a set one wraps
// what values::debug_string gives for the expression. The expression is read only after the test
// for presence.
template <class T>
std::string show(const AttrExpr<T>& a) {
    return a ? fmt::format("AttrExpr(Some({}))", values::debug_string(*a)) : "AttrExpr(None)";
}

// A null text is printed as an empty quoted string, so the output does not tell the two apart.
std::string show(const SharedText& t) { return json::quote_string(t ? *t : std::string()); }
// Numbers convert to bool implicitly, so a plain number passed to show would pick this overload
// and print as true or false. That is why numbers are formatted with fmt elsewhere.
std::string show(bool b) { return b ? "true" : "false"; }

std::string show(TextAlign a) {
    switch (a) {
        case TextAlign::Left: return "Left";
        case TextAlign::Center: return "Center";
        case TextAlign::Right: return "Right";
        case TextAlign::Justify: return "Justify";
    }
    // Reached only for a value outside the four enumerators. With no default case in the switch, a
    // compiler can warn when a new enumerator is not handled.
    return "Left";
}

// The held value is printed by another show overload. Ordinary lookup in a template sees only what
// is declared before it, so the overloads for text, bool and alignment stand above this point.
template <class T>
std::string show(const std::optional<T>& v) {
    return v ? fmt::format("Some({})", show(*v)) : "None";
}

// Ids are joined in list order, and an empty list gives "[]".
std::string show(const std::vector<NodeId>& ids) { return fmt::format("[{}]", fmt::join(ids, ", ")); }

std::string show(const Position& p) { return Record("Position").field("x", show(p.x)).field("y", show(p.y)).str(); }

std::string show(const Size& s) {
    return Record("Size").field("width", show(s.width)).field("height", show(s.height)).str();
}

std::string show(const NodeBox& b) {
    return Record("NodeBox")
        .field("position", show(b.position))
        .field("size", show(b.size))
        .field("z_level", show(b.z_level))
        .field("rotation", show(b.rotation))
        .field("pivot_x", show(b.pivot_x))
        .field("pivot_y", show(b.pivot_y))
        .field("scale_x", show(b.scale_x))
        .field("scale_y", show(b.scale_y))
        .str();
}

std::string show(const Padding& p) {
    return Record("Padding")
        .field("top", show(p.top))
        .field("right", show(p.right))
        .field("bottom", show(p.bottom))
        .field("left", show(p.left))
        .str();
}

std::string show(const Camera& c) {
    return Record("Camera").field("zoom", show(c.zoom)).field("x", show(c.x)).field("y", show(c.y)).str();
}

std::string show(const Style& s) {
    return Record("Style")
        .field("fill_color", show(s.fill_color))
        .field("stroke_color", show(s.stroke_color))
        .field("stroke_width", show(s.stroke_width))
        .field("alpha", show(s.alpha))
        .field("dash_on", show(s.dash_on))
        .field("dash_off", show(s.dash_off))
        .field("dash_offset", show(s.dash_offset))
        .str();
}

std::string show(const TextStyle& s) {
    return Record("TextStyle")
        .field("fill_color", show(s.fill_color))
        .field("stroke_color", show(s.stroke_color))
        .field("stroke_width", show(s.stroke_width))
        .field("alpha", show(s.alpha))
        .field("font", show(s.font))
        .field("font_size", show(s.font_size))
        .field("font_weight", show(s.font_weight))
        .field("italic", show(s.italic))
        .field("underline", show(s.underline))
        .field("strike", show(s.strike))
        .str();
}

std::string show(const DecorationStyle& s) {
    return Record("DecorationStyle")
        .field("color", show(s.color))
        .field("width", show(s.width))
        .field("offset", show(s.offset))
        .str();
}

// Layout is a variant and has its own public debug_string, so that field does not go through show.
// A layout without settings adds just its name, as in "layout: Center".
std::string show(const Group& g) {
    return Record("Group")
        .field("node_box", show(g.node_box))
        .field("alpha", show(g.alpha))
        .field("clip_x", show(g.clip_x))
        .field("clip_y", show(g.clip_y))
        .field("clip_w", show(g.clip_w))
        .field("clip_h", show(g.clip_h))
        .field("padding", show(g.padding))
        .field("layout", debug_string(g.layout))
        .field("camera", show(g.camera))
        .field("children", show(g.children))
        .str();
}

std::string show(const Rect& n) {
    return Record("Rect")
        .field("node_box", show(n.node_box))
        .field("style", show(n.style))
        .field("radius", show(n.radius))
        .str();
}

std::string show(const Ellipse& n) {
    return Record("Ellipse").field("node_box", show(n.node_box)).field("style", show(n.style)).str();
}

std::string show(const Path& n) {
    return Record("Path")
        .field("style", show(n.style))
        .field("z_level", show(n.z_level))
        .field("crop_start", show(n.crop_start))
        .field("crop_end", show(n.crop_end))
        .field("children", show(n.children))
        .str();
}

std::string show(const Text& n) {
    return Record("Text")
        .field("node_box", show(n.node_box))
        .field("keep_aspect", show(n.keep_aspect))
        .field("wrap", show(n.wrap))
        .field("text_align", show(n.text_align))
        .field("text_style", show(n.text_style))
        .field("underline_style", show(n.underline_style))
        .field("strike_style", show(n.strike_style))
        .field("sh_language", show(n.sh_language))
        .field("sh_theme", show(n.sh_theme))
        .field("reveal", show(n.reveal))
        .field("children", show(n.children))
        .str();
}

std::string show(const TextGroup& n) {
    return Record("TextGroup")
        .field("node_box", show(n.node_box))
        .field("text_style", show(n.text_style))
        .field("underline_style", show(n.underline_style))
        .field("strike_style", show(n.strike_style))
        .field("text_align", show(n.text_align))
        .field("children", show(n.children))
        .str();
}

std::string show(const TextSpan& n) {
    return Record("TextSpan")
        .field("node_box", show(n.node_box))
        .field("text_style", show(n.text_style))
        .field("underline_style", show(n.underline_style))
        .field("strike_style", show(n.strike_style))
        .field("text", show(n.text))
        .str();
}

std::string show(const Move& n) { return Record("Move").field("position", show(n.position)).str(); }
std::string show(const Line& n) { return Record("Line").field("position", show(n.position)).str(); }

std::string show(const Cubic& n) {
    return Record("Cubic")
        .field("position", show(n.position))
        .field("c1_x", show(n.c1_x))
        .field("c1_y", show(n.c1_y))
        .field("c2_x", show(n.c2_x))
        .field("c2_y", show(n.c2_y))
        .str();
}

// There are no members to print, so this is the same bare name a Record without fields would give.
std::string show(const Close&) { return "Close"; }

std::string show(const Image& n) {
    return Record("Image")
        .field("node_box", show(n.node_box))
        .field("alpha", show(n.alpha))
        .field("path", show(n.path))
        .field("keep_aspect", show(n.keep_aspect))
        .field("children", show(n.children))
        .str();
}

std::string show(const Layer& n) {
    return Record("Layer")
        .field("node_box", show(n.node_box))
        .field("alpha", show(n.alpha))
        .field("layer_name", show(n.layer_name))
        .field("children", show(n.children))
        .str();
}

// Column and Row share the member names gap, align and reserve, so one template serves both. The
// caller passes the name to print, since the template does not derive it from the type.
template <class Flow>
std::string show_flow(std::string_view name, const Flow& f) {
    return Record(name)
        .field("gap", values::debug_string(f.gap))
        .field("align", values::debug_string(f.align))
        .field("reserve", show(f.reserve))
        .str();
}

}  // namespace

// There is no catch-all lambda, so a new layout type needs a branch here before the visit
// compiles. std::visit also wants one return type from the branches, which is why the Center
// branch builds a std::string and does not return a literal.
std::string debug_string(const Layout& layout) {
    return std::visit(base::overloaded{
                          [](const Center&) { return std::string("Center"); },
                          [](const Column& c) { return show_flow("Column", c); },
                          [](const Row& r) { return show_flow("Row", r); },
                          [](const Grid& g) {
                              // The column count goes through fmt::to_string because show would
                              // turn a number into a bool: 3 would print as "true".
                              return Record("Grid")
                                  .field("cols", fmt::to_string(g.cols))
                                  .field("gap_x", values::debug_string(g.gap_x))
                                  .field("gap_y", values::debug_string(g.gap_y))
                                  .field("reserve", show(g.reserve))
                                  .str();
                          },
                      },
                      layout);
}

// The generic lambda picks the show overload by the type the variant holds, so a kind added to
// NodeKind needs its own overload above this function. build_segments puts this text in its error
// for a node that is not a path; a close node there reads "expected path node, got Close".
std::string debug_string(const NodeKind& kind) {
    return std::visit([](const auto& k) { return show(k); }, kind);
}

// Parent and end are optional and print as "Some(...)" or "None", while start and id are printed
// bare. The parent is shown by its held value alone, so the output does not climb the tree either.
std::string debug_string(const Node& node) {
    return Record("Node")
        .field("kind", debug_string(node.kind))
        .field("parent", node.parent ? fmt::format("Some({})", *node.parent) : "None")
        .field("start", fmt::to_string(node.start))
        .field("end", node.end ? fmt::format("Some({})", *node.end) : "None")
        .field("id", fmt::to_string(node.id))
        .str();
}

}  // namespace engine::nodes
