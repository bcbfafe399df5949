#pragma once
// The scene-tree JSON form of an evaluated frame: compact, keys in a fixed order, written in one
// pass straight into the output bytes. The editor service sends it and the batch renderer writes
// it beside each frame image.
//
// Records (flattened records such as the node box contribute their keys in place):
//   scene:   width, height, fill_color, camera_zoom, camera_x, camera_y, children
//   node:    id, kind ("group" | "rect" | "ellipse" | "path" | "text" | "image"), then the kind's keys
//   text child (kind "tline" | "tspan") and path command (kind "move" | "line" | "cubic" | "close"):
//            kind first, then id
// Inherited text style and z-level values and absent optional values leave no key; everything
// else is always written. Deep trees are written without recursion.
//
// The writers append to `out` and cannot fail other than by running out of memory. They keep no
// state, so any number of trees may be written at once on different threads.

#include <span>
#include <string>
#include <string_view>

#include "renderer_core/scene/scene.h"

namespace renderer_core::scene {

// The scene record.
std::string to_json(const Scene& scene);
void write_scene_json(std::string& out, const Scene& scene);
// One node record with its whole subtree.
void write_node_json(std::string& out, const Node& node);
// A JSON array of node records, in list order ([] when empty).
void write_nodes_json(std::string& out, std::span<const Node> nodes);

// A number as the scene-tree JSON writes it: the shortest digits that read back as the same
// value, ".0" on whole numbers, exponent form ("1e+16", "1e-6") outside 1e-5 ≤ |v| < 1e16;
// NaN and the infinities as null.
void write_json_number(std::string& out, double v);
// The same for a 32-bit float, with exponent form outside 1e-6 ≤ |v| < 1e13.
void write_json_number32(std::string& out, float v);
// A JSON string: quote and backslash escaped, control characters as \b \t \n \f \r or \u00XX;
// every other byte (UTF-8 included) unchanged.
void write_json_string(std::string& out, std::string_view s);

}  // namespace renderer_core::scene
