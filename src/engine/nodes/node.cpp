#include "engine/nodes/node.h"

#include <utility>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "engine/nodes/node_def.h"

namespace engine::nodes {

namespace {

// The attribute groups, moved out of a record.

NodeBox take_node_box(NodeDef& d) {
    return NodeBox{Position{std::move(d.x), std::move(d.y)},
                   Size{std::move(d.w), std::move(d.h)},
                   std::move(d.z),
                   std::move(d.rotation),
                   std::move(d.pivot_x),
                   std::move(d.pivot_y),
                   std::move(d.scale_x),
                   std::move(d.scale_y)};
}

Style take_style(NodeDef& d) {
    return Style{std::move(d.fill),    std::move(d.stroke),   std::move(d.stroke_width), std::move(d.alpha),
                 std::move(d.dash_on), std::move(d.dash_off), std::move(d.dash_offset)};
}

TextStyle take_text_style(NodeDef& d) {
    return TextStyle{std::move(d.fill),      std::move(d.stroke),      std::move(d.stroke_width),
                     std::move(d.alpha),     std::move(d.font),        std::move(d.font_size),
                     std::move(d.font_weight), std::move(d.italic),    std::move(d.underline),
                     std::move(d.strike)};
}

DecorationStyle take_underline(NodeDef& d) {
    return DecorationStyle{std::move(d.underline_color), std::move(d.underline_width), std::move(d.underline_offset)};
}

DecorationStyle take_strike(NodeDef& d) {
    return DecorationStyle{std::move(d.strike_color), std::move(d.strike_width), std::move(d.strike_offset)};
}

Position take_position(NodeDef& d) { return Position{std::move(d.x), std::move(d.y)}; }

base::Result<NodeKind> take_kind(NodeDef& d, NodeId id) {
    switch (d.kind) {
        case Kind::Group: {
            if (!d.layout) return base::Error::format("group node {} missing `layout`", id.value);
            Group g;
            g.node_box = take_node_box(d);
            g.alpha = std::move(d.alpha);
            g.clip_x = std::move(d.clip_x);
            g.clip_y = std::move(d.clip_y);
            g.clip_w = std::move(d.clip_w);
            g.clip_h = std::move(d.clip_h);
            g.padding = Padding{std::move(d.padding_top), std::move(d.padding_right), std::move(d.padding_bottom),
                                std::move(d.padding_left)};
            g.layout = std::move(*d.layout);
            g.camera = Camera{std::move(d.camera_zoom), std::move(d.camera_x), std::move(d.camera_y)};
            g.children = std::move(d.children);
            return NodeKind{std::move(g)};
        }
        case Kind::Rect: return NodeKind{Rect{take_node_box(d), take_style(d), std::move(d.radius)}};
        case Kind::Ellipse: return NodeKind{Ellipse{take_node_box(d), take_style(d)}};
        case Kind::Path:
            return NodeKind{Path{take_style(d), std::move(d.z), std::move(d.crop_start), std::move(d.crop_end),
                                 std::move(d.children)}};
        case Kind::Text: {
            Text t;
            t.node_box = take_node_box(d);
            t.keep_aspect = std::move(d.keep_aspect);
            t.wrap = std::move(d.wrap);
            t.text_align = d.text_align;
            t.text_style = take_text_style(d);
            t.underline_style = take_underline(d);
            t.strike_style = take_strike(d);
            t.sh_language = std::move(d.sh_language);
            t.sh_theme = std::move(d.sh_theme);
            t.reveal = std::move(d.reveal);
            t.children = std::move(d.children);
            return NodeKind{std::move(t)};
        }
        case Kind::TextGroup:
            return NodeKind{TextGroup{take_node_box(d), take_text_style(d), take_underline(d), take_strike(d),
                                      d.text_align, std::move(d.children)}};
        case Kind::TextSpan:
            return NodeKind{TextSpan{take_node_box(d), take_text_style(d), take_underline(d), take_strike(d),
                                     std::move(d.text)}};
        case Kind::Move: return NodeKind{Move{take_position(d)}};
        case Kind::Line: return NodeKind{Line{take_position(d)}};
        case Kind::Cubic:
            return NodeKind{Cubic{take_position(d), std::move(d.c1_x), std::move(d.c1_y), std::move(d.c2_x),
                                  std::move(d.c2_y)}};
        case Kind::Close: return NodeKind{Close{}};
        case Kind::Image:
            return NodeKind{Image{take_node_box(d), std::move(d.alpha), std::move(d.file), std::move(d.keep_aspect),
                                  std::move(d.children)}};
        case Kind::Layer:
            if (!d.layer_name) return base::Error::format("layer node {} missing `layer_name`", id.value);
            return NodeKind{Layer{take_node_box(d), std::move(d.alpha), std::move(*d.layer_name), std::move(d.children)}};
    }
    return NodeKind{Close{}};
}

}  // namespace

base::Result<Node> Node::from_def(NodeDef def, NodeId id) {
    VL_TRY(NodeKind kind, take_kind(def, id));
    return Node{std::move(kind), std::nullopt, def.start.value_or(FrameId{0}), def.end, id};
}

std::span<const NodeId> children_of(const NodeKind& kind) {
    return std::visit(base::overloaded{
                          [](const Group& n) { return std::span<const NodeId>(n.children); },
                          [](const Path& n) { return std::span<const NodeId>(n.children); },
                          [](const Text& n) { return std::span<const NodeId>(n.children); },
                          [](const TextGroup& n) { return std::span<const NodeId>(n.children); },
                          [](const Image& n) { return std::span<const NodeId>(n.children); },
                          [](const Layer& n) { return std::span<const NodeId>(n.children); },
                          [](const Rect&) { return std::span<const NodeId>(); },
                          [](const Ellipse&) { return std::span<const NodeId>(); },
                          [](const TextSpan&) { return std::span<const NodeId>(); },
                          [](const Move&) { return std::span<const NodeId>(); },
                          [](const Line&) { return std::span<const NodeId>(); },
                          [](const Cubic&) { return std::span<const NodeId>(); },
                          [](const Close&) { return std::span<const NodeId>(); },
                      },
                      kind);
}

}  // namespace engine::nodes
