#pragma once
// How automatic layout treats each node kind, in one table. Private to engine::layout.
//
// Layout classifies kinds only through role<K>, and role_of has a row for every Kind: a kind
// added without its row fails to compile wherever layout visits a node.

#include <cstdint>

#include "engine/nodes/node.h"

namespace engine::layout {

// Where auto_x / auto_y put the node.
enum class Placement : uint8_t {
    Origin,    // at 0
    InText,    // inside its text's laid-out content
    ByParent,  // by the parent group's layout; a root is centred in the scene
};

// What auto_width / auto_height measure.
enum class NaturalSize : uint8_t {
    Zero,   // nothing: 0
    Group,  // its children under its layout, plus padding
    Text,   // the measured text
    Image,  // the loaded image
    Layer,  // its image parent's size
};

struct KindRole {
    bool layout_box;  // placed and sized by its node box (node_box: x, y, w, h, scale, rotation)
    Placement placement;
    NaturalSize natural_size;
};

consteval KindRole role_of(nodes::Kind kind) {
    using nodes::Kind;
    using enum Placement;
    switch (kind) {
        // tline and tspan have a node box, but it is no layout box: their text lays them out.
        case Kind::Group: return {true, ByParent, NaturalSize::Group};
        case Kind::Rect: return {true, ByParent, NaturalSize::Zero};
        case Kind::Ellipse: return {true, ByParent, NaturalSize::Zero};
        case Kind::Path: return {false, Origin, NaturalSize::Zero};
        case Kind::Text: return {true, ByParent, NaturalSize::Text};
        case Kind::TextGroup: return {false, InText, NaturalSize::Text};
        case Kind::TextSpan: return {false, InText, NaturalSize::Text};
        case Kind::Move: return {false, Origin, NaturalSize::Zero};
        case Kind::Line: return {false, Origin, NaturalSize::Zero};
        case Kind::Cubic: return {false, Origin, NaturalSize::Zero};
        case Kind::Close: return {false, Origin, NaturalSize::Zero};
        case Kind::Image: return {true, ByParent, NaturalSize::Image};
        case Kind::Layer: return {true, Origin, NaturalSize::Layer};
    }
    throw "a node kind without a layout role";  // reached only at compile time: an error there
}

// The role of kind type K (a NodeKind alternative).
template <class K>
inline constexpr KindRole role = role_of(K::tag);

}  // namespace engine::layout
