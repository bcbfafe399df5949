#pragma once
// A node record of an animation document: its keys, all optional. The document reader makes
// one per record and turns it into a node at once with Node::build, in place in the scene's
// `nodes` list; its position there is the node's id. Fields are named as the record keys, in
// key order.

#include <optional>
#include <vector>

#include "base/result.h"
#include "engine/basictypes/ids.h"
#include "engine/json/reader.h"
#include "engine/json/value.h"
#include "engine/nodes/attr_expr.h"
#include "engine/nodes/kind.h"
#include "engine/nodes/layout.h"
#include "renderer_core/scene/scene.h"

namespace engine::nodes {

struct NodeDef {
    Kind kind = Kind::Group;                // 0
    std::optional<FrameId> start;           // 1
    std::optional<FrameId> end;             // 2
    AttrExpr<double> x;                     // 3
    AttrExpr<double> y;                     // 4
    AttrExpr<double> w;                     // 5
    AttrExpr<double> h;                     // 6
    AttrExpr<double> alpha;                 // 7
    AttrExpr<double> rotation;              // 8
    AttrExpr<double> pivot_x;               // 9
    AttrExpr<double> pivot_y;               // 10
    AttrExpr<double> scale_x;               // 11
    AttrExpr<double> scale_y;               // 12
    AttrExpr<double> z;                     // 13
    AttrExpr<double> clip_x;                // 14
    AttrExpr<double> clip_y;                // 15
    AttrExpr<double> clip_w;                // 16
    AttrExpr<double> clip_h;                // 17
    AttrExpr<double> camera_zoom;           // 18
    AttrExpr<double> camera_x;              // 19
    AttrExpr<double> camera_y;              // 20
    AttrExpr<double> padding_top;           // 21
    AttrExpr<double> padding_right;         // 22
    AttrExpr<double> padding_bottom;        // 23
    AttrExpr<double> padding_left;          // 24
    AttrExpr<Paint> fill;                   // 25
    AttrExpr<Color> stroke;                 // 26
    AttrExpr<double> stroke_width;          // 27
    AttrExpr<double> dash_on;               // 28
    AttrExpr<double> dash_off;              // 29
    AttrExpr<double> dash_offset;           // 30
    AttrExpr<double> radius;                // 31
    AttrExpr<double> crop_start;            // 32
    AttrExpr<double> crop_end;              // 33
    AttrExpr<double> c1_x;                  // 34
    AttrExpr<double> c1_y;                  // 35
    AttrExpr<double> c2_x;                  // 36
    AttrExpr<double> c2_y;                  // 37
    AttrExpr<SharedText> font;              // 38
    AttrExpr<double> font_size;             // 39
    AttrExpr<double> font_weight;           // 40
    AttrExpr<bool> italic;                  // 41
    AttrExpr<double> underline;             // 42
    AttrExpr<Paint> underline_color;        // 43
    AttrExpr<double> underline_width;       // 44
    AttrExpr<double> underline_offset;      // 45
    AttrExpr<double> strike;                // 46
    AttrExpr<Paint> strike_color;           // 47
    AttrExpr<double> strike_width;          // 48
    AttrExpr<double> strike_offset;         // 49
    AttrExpr<SharedText> text;              // 50
    std::optional<SharedText> sh_language;  // 51 plain text, not animatable
    std::optional<SharedText> sh_theme;     // 52
    AttrExpr<double> wrap;                  // 53
    std::optional<TextAlign> text_align;    // 54
    AttrExpr<double> reveal;                // 55
    AttrExpr<SharedText> file;              // 56
    AttrExpr<bool> keep_aspect;             // 57
    std::optional<SharedText> layer_name;   // 58
    std::optional<Layout> layout;           // 59
    std::vector<NodeId> children;           // 60
    std::optional<json::Value> info;        // 61 free data for the editor, passed through
};

// The record keys in declaration order (also the array form's element order); the reader's
// key table must have exactly this many.
inline constexpr std::size_t node_def_key_count = 62;
extern const std::array<std::string_view, node_def_key_count> node_def_keys;

// Reads one node record at the reader's position.
//
//   object form   {key: value, …}   keys from node_def_keys, each at most once, any order
//   array form    [v0, v1, …]        element i is the field at position i; fewer than all
//                                    leave the rest unset, more fail ("trailing characters")
//
// JSON null means absent for every key except `kind` and `children`. Unset fields: `kind`
// group, `children` empty, everything else absent. Values are checked whatever the kind (a
// rect's `layout` must still be a valid layout). Failures: "unknown field `{}`, expected one
// of `kind`, `start`, … `info`" (before the value is read), "duplicate field `{}`" (a null
// first value counts), the value readers' messages, and the reader's type error naming
// "struct NodeDef" for a record that is neither object nor array.
base::Result<NodeDef> read_node_def(json::Reader& r);

}  // namespace engine::nodes
