#pragma once
// The kind of a node record: which node model variant it becomes.

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "engine/json/reader.h"

namespace engine::nodes {

// One per NodeKind alternative, at the alternative's index: each alternative names its Kind,
// and node.h checks at compile time that they line up.
enum class Kind : uint8_t { Group, Rect, Ellipse, Path, Text, TextGroup, TextSpan, Move, Line, Cubic, Close, Image, Layer };

// The document strings of the kinds, indexed by Kind (node.h checks there is one per kind).
inline constexpr auto kind_names = std::to_array<std::string_view>(
    {"group", "rect", "ellipse", "path", "text", "tline", "tspan", "move", "line", "cubic", "close", "image", "layer"});

inline std::string_view kind_name(Kind k) { return kind_names[static_cast<std::size_t>(k)]; }

// Reads a kind at the reader's position:
//   "rect"            one of the kind strings (exact, case-sensitive)
//   {"rect": null}    an object whose single key is a kind string, with null as its value
// Another string fails with "unknown variant `{}`, expected one of `group`, … `layer`"; a value
// that is neither a string nor an object (null included) with "invalid type: {}, expected
// variant identifier"; a non-null member value or a second member with the reader's errors.
base::Result<Kind> read_kind(json::Reader& r);

}  // namespace engine::nodes
