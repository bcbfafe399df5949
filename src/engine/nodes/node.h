#pragma once
// The node model: one scene's nodes as the engine holds them after loading. Every attribute is
// kept unevaluated (AttrExpr), so one loaded document evaluates at any frame; nodes refer to
// each other only by id. Plain data, immutable once loaded and read by many threads at once.
//
// Adding a node kind
//   1. kind.h: an enumerator in Kind and its document name in kind_names, at the same position.
//   2. Here: the kind's struct with `static constexpr Kind tag = Kind::…;`, and the struct in
//      NodeKind at that position. The static_asserts below check the order and the names.
//   3. New record keys, if any: a NodeDef field (node_def.h, node_def_key_count) and a row in
//      the `fields` table of node_def_read.cpp, in the same order.
//   Then the build fails until the kind has
//   4. a `take` in node.cpp, which moves its fields out of the record;
//   5. a `show` in node_debug.cpp (its diagnostic form);
//   6. a row in layout/kind_roles.h: its node box, placement and natural size for layout;
//   7. a branch in eval_content (eval/node_eval.cpp): either its own scene node (a new
//      scene::NodeContent alternative, which the renderers and scene_json visit in turn) or
//      among the kinds only their path, text or image evaluates.
//   Nothing checks the kind-specific walks; read them when the new kind is like an existing
//   one: z_attr (eval/z_level.cpp), is_container (eval/node_transform.cpp), the text walks
//   (eval/text_eval.cpp, layout/text_measure.cpp), path commands (paths/paths.cpp,
//   eval_command in eval/node_eval.cpp), transformed_box (document/world_bounds.cpp).
//   children_of and world_bounds' position_attrs go by the members a kind has.

#include <concepts>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "engine/basictypes/ids.h"
#include "engine/nodes/attr_expr.h"
#include "engine/nodes/kind.h"
#include "engine/nodes/layout.h"
#include "renderer_core/scene/scene.h"

namespace engine::nodes {

struct NodeDef;

// Attribute groups shared by the kinds; every field an AttrExpr of number unless noted.

struct Position {
    AttrExpr<double> x;
    AttrExpr<double> y;
};

struct Size {
    AttrExpr<double> width;
    AttrExpr<double> height;
};

// Position, size, stacking, and rotation and scale about the pivot (relative to the box's
// top-left corner).
struct NodeBox {
    Position position;
    Size size;
    AttrExpr<double> z_level;
    AttrExpr<double> rotation;  // degrees
    AttrExpr<double> pivot_x;
    AttrExpr<double> pivot_y;
    AttrExpr<double> scale_x;
    AttrExpr<double> scale_y;
};

struct Padding {
    AttrExpr<double> top;
    AttrExpr<double> right;
    AttrExpr<double> bottom;
    AttrExpr<double> left;
};

struct Camera {
    AttrExpr<double> zoom;
    AttrExpr<double> x;
    AttrExpr<double> y;
};

// The shape style of rectangles, ellipses and paths.
struct Style {
    AttrExpr<Paint> fill_color;
    AttrExpr<Color> stroke_color;
    AttrExpr<double> stroke_width;
    AttrExpr<double> alpha;
    AttrExpr<double> dash_on;
    AttrExpr<double> dash_off;
    AttrExpr<double> dash_offset;
};

// The text attributes of text, tline and tspan nodes; absent ones are inherited.
struct TextStyle {
    AttrExpr<Paint> fill_color;
    AttrExpr<Color> stroke_color;
    AttrExpr<double> stroke_width;
    AttrExpr<double> alpha;
    AttrExpr<SharedText> font;
    AttrExpr<double> font_size;
    AttrExpr<double> font_weight;
    AttrExpr<bool> italic;
    AttrExpr<double> underline;
    AttrExpr<double> strike;
};

struct DecorationStyle {
    AttrExpr<Paint> color;
    AttrExpr<double> width;
    AttrExpr<double> offset;
};

// The kinds, each naming its Kind in `tag`.

struct Group {
    static constexpr Kind tag = Kind::Group;
    NodeBox node_box;
    AttrExpr<double> alpha;
    AttrExpr<double> clip_x;  // clip rectangle as fractions of the box
    AttrExpr<double> clip_y;
    AttrExpr<double> clip_w;
    AttrExpr<double> clip_h;
    Padding padding;
    Layout layout;  // always present
    Camera camera;
    std::vector<NodeId> children;
};

struct Rect {
    static constexpr Kind tag = Kind::Rect;
    NodeBox node_box;
    Style style;
    AttrExpr<double> radius;
};

struct Ellipse {
    static constexpr Kind tag = Kind::Ellipse;
    NodeBox node_box;
    Style style;
};

struct Path {
    static constexpr Kind tag = Kind::Path;
    Style style;
    AttrExpr<double> z_level;
    AttrExpr<double> crop_start;  // drawn part, as fractions of the path length
    AttrExpr<double> crop_end;
    std::vector<NodeId> children;  // its path commands
};

struct Text {
    static constexpr Kind tag = Kind::Text;
    NodeBox node_box;
    AttrExpr<bool> keep_aspect;
    AttrExpr<double> wrap;
    std::optional<TextAlign> text_align;
    TextStyle text_style;
    DecorationStyle underline_style;
    DecorationStyle strike_style;
    std::optional<SharedText> sh_language;  // syntax highlighting, plain text
    std::optional<SharedText> sh_theme;
    AttrExpr<double> reveal;
    std::vector<NodeId> children;  // its tline and tspan nodes
};

// "tline"
struct TextGroup {
    static constexpr Kind tag = Kind::TextGroup;
    NodeBox node_box;
    TextStyle text_style;
    DecorationStyle underline_style;
    DecorationStyle strike_style;
    std::optional<TextAlign> text_align;
    std::vector<NodeId> children;
};

// "tspan"
struct TextSpan {
    static constexpr Kind tag = Kind::TextSpan;
    NodeBox node_box;
    TextStyle text_style;
    DecorationStyle underline_style;
    DecorationStyle strike_style;
    AttrExpr<SharedText> text;
};

// Path commands: `position` is the command's end point.
struct Move {
    static constexpr Kind tag = Kind::Move;
    Position position;
};

struct Line {
    static constexpr Kind tag = Kind::Line;
    Position position;
};

struct Cubic {
    static constexpr Kind tag = Kind::Cubic;
    Position position;
    AttrExpr<double> c1_x;  // first control point, relative to the segment's start
    AttrExpr<double> c1_y;
    AttrExpr<double> c2_x;  // second control point, relative to the segment's end
    AttrExpr<double> c2_y;
};

struct Close {
    static constexpr Kind tag = Kind::Close;
};

struct Image {
    static constexpr Kind tag = Kind::Image;
    NodeBox node_box;
    AttrExpr<double> alpha;
    AttrExpr<SharedText> path;  // the image source (document key `file`)
    AttrExpr<bool> keep_aspect;
    std::vector<NodeId> children;  // its layer nodes
};

struct Layer {
    static constexpr Kind tag = Kind::Layer;
    NodeBox node_box;
    AttrExpr<double> alpha;
    SharedText layer_name;  // always present
    std::vector<NodeId> children;
};

using NodeKind = std::variant<Group, Rect, Ellipse, Path, Text, TextGroup, TextSpan, Move, Line, Cubic, Close, Image,
                              Layer>;

// Kind, its names and the variant line up: alternative i is the kind whose tag is Kind(i), and
// there is one document name per alternative.
template <std::size_t... I>
consteval bool kinds_line_up(std::index_sequence<I...>) {
    return ((std::variant_alternative_t<I, NodeKind>::tag == static_cast<Kind>(I)) && ...);
}
static_assert(kinds_line_up(std::make_index_sequence<std::variant_size_v<NodeKind>>()),
              "NodeKind's alternatives must be in the order of Kind");
static_assert(kind_names.size() == std::variant_size_v<NodeKind>, "one name in kind_names per NodeKind alternative");

// For exhaustive visits that treat several kinds alike, in place of a catch-all that would
// also take a kind added later: [](const OneOf<Move, Line, Close> auto& k) {…}.
template <class K, class... Kinds>
concept OneOf = (std::same_as<K, Kinds> || ...);

struct Node {
    NodeKind kind;
    std::optional<NodeId> parent;  // the node whose children list names this one; none for roots
    FrameId start;                 // first scene-local frame at which the node exists
    std::optional<FrameId> end;    // first frame at which it no longer exists; none: never ends
    NodeId id;                     // its position in the scene's node list

    // Builds the node with id `id` from its record: the record's kind selects the variant, whose
    // fields take the record's values unchanged; keys the kind does not use are dropped (the
    // children of a kind without children too). `parent` is left unset. Fails with "group node
    // {} missing `layout`" or "layer node {} missing `layer_name`", the id as a plain number.
    static base::Result<Node> from_def(NodeDef def, NodeId id);
    // The same, building into `out` in place and taking the record's values; `out` is
    // unspecified after a failure. For loaders that keep nodes in a list.
    static base::Status build(NodeDef& def, NodeId id, Node& out);

    // start ≤ f and (no end or f < end).
    bool visible_at(FrameId f) const { return start <= f && (!end || f < *end); }
};

// The children list of the kinds that have one (a `children` member); empty for the others.
inline std::span<const NodeId> children_of(const NodeKind& kind) {
    return std::visit(
        [](const auto& k) -> std::span<const NodeId> {
            if constexpr (requires { k.children; }) return k.children;
            else return {};
        },
        kind);
}
inline std::span<const NodeId> children_of(const Node& node) { return children_of(node.kind); }

// Diagnostic text forms: type or variant name, then its fields as "name: value" in
// declaration order, e.g.
//   Line { position: Position { x: AttrExpr(Some(Const(2.0))), y: AttrExpr(None) } }
// The kind's form is quoted by messages such as "expected path node, got {}".
std::string debug_string(const NodeKind& kind);
std::string debug_string(const Node& node);
std::string debug_string(const Layout& layout);

}  // namespace engine::nodes
