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

}  // namespace renderer_core::scene
