#pragma once
// The records of an animation document as read, before its scenes are checked and assembled
// (SingleScene::from_raw). They live only while a document is loaded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/basictypes/ids.h"
#include "engine/json/value.h"
#include "engine/nodes/attr_expr.h"
#include "engine/nodes/node.h"
#include "engine/values/expr.h"

namespace engine::document {

using basictypes::NodeId;

// A speaker note: [frame, cue, text] in documents.
struct Note {
    uint32_t frame = 0;  // scene-local
    uint32_t cue = 0;    // index of the cue section it belongs to
    std::string text;
    bool operator==(const Note&) const = default;
};

struct RawScene {
    std::string name;
    values::Expr<double> width;
    values::Expr<double> height;
    values::Expr<values::Color> background;
    nodes::AttrExpr<double> camera_x;
    nodes::AttrExpr<double> camera_y;
    nodes::AttrExpr<double> camera_zoom;
    uint32_t frames = 0;
    std::vector<uint32_t> cues;
    bool flow = false;
    std::vector<Note> notes;
    std::vector<NodeId> children;  // the root nodes

    // The scene's node records, each built into a node in place (Node::build) as soon as it is read,
    // so that a large document never holds all its records at once. The first record that
    // cannot become a node is kept as `node_error` and reported when the scene is built, after
    // the whole document has been read; the records after it are read and dropped.
    std::vector<nodes::Node> nodes;
    // The records' `info` values, in node order, those without one left out; objects carry
    // their node's id as "id" (see SingleScene::infos).
    std::vector<json::Value> infos;
    std::optional<base::Error> node_error;
};

struct RawDocument {
    std::optional<uint32_t> version;  // read and not used
    std::vector<RawScene> scenes;
};

// Reads a whole document text.
//
//   document  {"version": u32, "scenes": [scene, …]}              or [version, scenes]
//   scene     {"name": text, "width": number, "height": number, "background": colour,
//              "camera_x": number, "camera_y": number, "camera_zoom": number, "frames": u32,
//              "cues": [u32, …], "flow": bool, "notes": [[u32, u32, text], …],
//              "children": [node id, …], "nodes": [node record, …]}
//                                                                    or the 13 values in order
//
// Required: `scenes`; `name`, `width`, `height`, `background`, `frames`. Unknown keys of the
// document and scenes are ignored, a repeated key fails ("duplicate field `{}`"), null is
// absent for the optional keys `version` and the three camera keys and refused elsewhere.
// In the array forms an optional field may be left out only by ending the array; a missing
// required element fails with "invalid length {position}, expected struct RawScene with 13
// elements" (or "struct RawDocument with 2 elements"), extra elements with "trailing
// characters". Every message ends in the reader's " at line {} column {}".
base::Result<RawDocument> read_raw_document(std::string_view text);

// An `info` value as the scene keeps it: objects hold their members in key order (a repeated
// key keeps its last value), at every depth; an object at the top also gets "id": `id`.
json::Value normalize_info(json::Value info, NodeId id);

}  // namespace engine::document
