/*
 * Turns a parsed record into a node by moving the record's values into the variant alternative its
 * kind selects. Node::build calls take_kind, which first puts an empty alternative in place and
 * then visits it, so that overload resolution picks the matching `take`. The `take` functions
 * share helpers for the box, the shape style, the text attributes and the plain position.
 * Afterwards build sets the frame range and the id. The record is used up on the way and cannot
 * serve for a second node.
 */
#include "engine/nodes/node.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "engine/nodes/node_def.h"

namespace engine::nodes {

namespace {

// Each field is moved once, straight into the node in place: nodes are large, and moving a
// finished one costs a visit of every attribute.

void take_node_box(NodeDef& d, NodeBox& b) {
    // Plain moves with no defaults filled in, so an attribute absent from the record stays absent
    // in the node.
    b.position.x = std::move(d.x);
    b.position.y = std::move(d.y);
    b.size.width = std::move(d.w);
    b.size.height = std::move(d.h);
    b.z_level = std::move(d.z);
    b.rotation = std::move(d.rotation);
    b.pivot_x = std::move(d.pivot_x);
    b.pivot_y = std::move(d.pivot_y);
    b.scale_x = std::move(d.scale_x);
    b.scale_y = std::move(d.scale_y);
}

// Separate from take_node_box because a path has a style but no box.
void take_style(NodeDef& d, Style& s) {
    s.fill_color = std::move(d.fill);
    s.stroke_color = std::move(d.stroke);
    s.stroke_width = std::move(d.stroke_width);
    s.alpha = std::move(d.alpha);
    s.dash_on = std::move(d.dash_on);
    s.dash_off = std::move(d.dash_off);
    s.dash_offset = std::move(d.dash_offset);
}

// The text style and both decorations of text, tline and tspan nodes.
template <class TextKind>
void take_text_attrs(NodeDef& d, TextKind& n) {
    // Draws on the same fill, stroke, stroke_width and alpha fields as take_style. A kind may call
    // only one of the two, or the second would find values already moved out.
    TextStyle& s = n.text_style;
    s.fill_color = std::move(d.fill);
    s.stroke_color = std::move(d.stroke);
    s.stroke_width = std::move(d.stroke_width);
    s.alpha = std::move(d.alpha);
    s.font = std::move(d.font);
    s.font_size = std::move(d.font_size);
    s.font_weight = std::move(d.font_weight);
    s.italic = std::move(d.italic);
    s.underline = std::move(d.underline);
    s.strike = std::move(d.strike);
    n.underline_style.color = std::move(d.underline_color);
    n.underline_style.width = std::move(d.underline_width);
    n.underline_style.offset = std::move(d.underline_offset);
    n.strike_style.color = std::move(d.strike_color);
    n.strike_style.width = std::move(d.strike_width);
    n.strike_style.offset = std::move(d.strike_offset);
}

// For path commands, which have a point but no size, pivot or scale.
void take_position(NodeDef& d, Position& p) {
    p.x = std::move(d.x);
    p.y = std::move(d.y);
}

// One `take` per kind, moving the record's fields into that kind's node: the visit in
// take_kind fails to compile when a kind has none.

base::Status take(NodeDef& d, NodeId id, Group& g) {
    // Comes first because `*d.layout` below needs it. On failure nothing has left the record yet,
    // but the target already holds an empty Group.
    if (!d.layout) return base::Error::format("group node {} missing `layout`", id.value);
    take_node_box(d, g.node_box);
    g.alpha = std::move(d.alpha);
    g.clip_x = std::move(d.clip_x);
    g.clip_y = std::move(d.clip_y);
    g.clip_w = std::move(d.clip_w);
    g.clip_h = std::move(d.clip_h);
    g.padding.top = std::move(d.padding_top);
    g.padding.right = std::move(d.padding_right);
    g.padding.bottom = std::move(d.padding_bottom);
    g.padding.left = std::move(d.padding_left);
    g.layout = std::move(*d.layout);
    g.camera.zoom = std::move(d.camera_zoom);
    g.camera.x = std::move(d.camera_x);
    g.camera.y = std::move(d.camera_y);
    g.children = std::move(d.children);
    return {};
}

base::Status take(NodeDef& d, NodeId, Rect& r) {
    take_node_box(d, r.node_box);
    take_style(d, r.style);
    r.radius = std::move(d.radius);
    return {};
}

base::Status take(NodeDef& d, NodeId, Ellipse& e) {
    take_node_box(d, e.node_box);
    take_style(d, e.style);
    return {};
}

base::Status take(NodeDef& d, NodeId, Path& p) {
    take_style(d, p.style);
    // Taken directly, as there is no NodeBox to carry the stacking level.
    p.z_level = std::move(d.z);
    p.crop_start = std::move(d.crop_start);
    p.crop_end = std::move(d.crop_end);
    p.children = std::move(d.children);
    return {};
}

base::Status take(NodeDef& d, NodeId, Text& t) {
    take_node_box(d, t.node_box);
    t.keep_aspect = std::move(d.keep_aspect);
    t.wrap = std::move(d.wrap);
    // Copied, as it is a plain optional value and not an expression.
    t.text_align = d.text_align;
    take_text_attrs(d, t);
    t.sh_language = std::move(d.sh_language);
    t.sh_theme = std::move(d.sh_theme);
    t.reveal = std::move(d.reveal);
    t.children = std::move(d.children);
    return {};
}

base::Status take(NodeDef& d, NodeId, TextGroup& t) {
    take_node_box(d, t.node_box);
    take_text_attrs(d, t);
    t.text_align = d.text_align;
    t.children = std::move(d.children);
    return {};
}

base::Status take(NodeDef& d, NodeId, TextSpan& t) {
    take_node_box(d, t.node_box);
    take_text_attrs(d, t);
    t.text = std::move(d.text);
    return {};
}

base::Status take(NodeDef& d, NodeId, Move& m) {
    take_position(d, m.position);
    return {};
}

base::Status take(NodeDef& d, NodeId, Line& l) {
    take_position(d, l.position);
    return {};
}

base::Status take(NodeDef& d, NodeId, Cubic& c) {
    take_position(d, c.position);
    c.c1_x = std::move(d.c1_x);
    c.c1_y = std::move(d.c1_y);
    c.c2_x = std::move(d.c2_x);
    c.c2_y = std::move(d.c2_y);
    return {};
}

base::Status take(NodeDef&, NodeId, Close&) { return {}; }

base::Status take(NodeDef& d, NodeId, Image& i) {
    take_node_box(d, i.node_box);
    i.alpha = std::move(d.alpha);
    i.path = std::move(d.file);
    i.keep_aspect = std::move(d.keep_aspect);
    i.children = std::move(d.children);
    return {};
}

base::Status take(NodeDef& d, NodeId id, Layer& l) {
    // The node stores the name as plain text with no absent state, so the record has to supply it
    // before it is dereferenced.
    if (!d.layer_name) return base::Error::format("layer node {} missing `layer_name`", id.value);
    take_node_box(d, l.node_box);
    l.alpha = std::move(d.alpha);
    l.layer_name = std::move(*d.layer_name);
    l.children = std::move(d.children);
    return {};
}

// Makes `kind` hold a fresh node of kind k: emplacers[k](kind).
template <std::size_t... I>
constexpr auto make_emplacers(std::index_sequence<I...>) {
    // emplace needs its index at compile time, while the kind is known only at run time, so a
    // table of function pointers bridges the two. For Kind::Ellipse, index 2, entry 2 calls
    // emplace<2>, which makes an Ellipse.
    return std::array<void (*)(NodeKind&), sizeof...(I)>{[](NodeKind& kind) { kind.emplace<I>(); }...};
}
constexpr auto emplacers = make_emplacers(std::make_index_sequence<std::variant_size_v<NodeKind>>());

base::Status take_kind(NodeDef& d, NodeId id, NodeKind& kind) {
    // Relies on Kind and NodeKind sharing one order. Emplacing also discards whatever the node
    // held before, so no old attribute survives in a reused one.
    emplacers[static_cast<std::size_t>(d.kind)](kind);
    // The id is passed along for the error messages of group and layer.
    return std::visit([&](auto& k) { return take(d, id, k); }, kind);
}

}  // namespace

base::Status Node::build(NodeDef& def, NodeId id, Node& out) {
    // A failure returns here with the kind already replaced and the other members untouched.
    VL_CHECK(take_kind(def, id, out.kind));
    // A record lists its children but not its parent, so the link has to be set later; clearing it
    // keeps a reused node from pointing at an old parent.
    out.parent.reset();
    // Without a start the node exists from frame 0. The end is exclusive and may stay empty: start
    // 10 and end 20 make it visible at frames 10 to 19.
    out.start = def.start.value_or(FrameId{0});
    out.end = def.end;
    out.id = id;
    return {};
}

// Takes the record by value, so a caller that passes a copy keeps its own intact while build
// empties this one.
base::Result<Node> Node::from_def(NodeDef def, NodeId id) {
    // Constructs the node inside the result, so build fills it there and no finished node has to
    // be moved in.
    base::Result<Node> node(std::in_place);
    VL_CHECK(build(def, id, *node));
    return node;
}

}  // namespace engine::nodes
