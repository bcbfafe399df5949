#pragma once
// Automatic layout: the sizes and positions the engine computes for nodes that leave out their
// `x`, `y`, `w` or `h`. Natural sizes of every kind, the size layout reads from a node, the
// size of its rotated and scaled bounding box, and the position its parent group assigns to it
// under the center, column, row and grid layouts (padding, alignment, gaps, reserved slots).
//
// Everything runs inside one frame's evaluation with that frame's context. Sizes (`w`, `h`),
// `wrap` and the layouts' `gap`, `align`, `gap_x`, `gap_y` are read directly; padding, scale,
// rotation, pivots, the image path and the scene size are guarded reads (attr_read.h). All
// results are 64-bit floats: positions in the parent's space, sizes in the node's own space
// before rotation and scale.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/result.h"
#include "engine/eval/eval_ctx.h"
#include "engine/nodes/node.h"

namespace engine::layout {

using eval::EvalCtx;
using nodes::Node;
using nodes::NodeId;

// The node box of a box kind (group, rect, ellipse, text, image, layer: placed and sized by
// their node box); nullptr for the others (tline and tspan boxes are not layout boxes).
const nodes::NodeBox* layout_box(const nodes::NodeKind& kind);

// The size layout reads: a box kind's `w` (`h`) evaluated directly when present, else the
// natural size.
base::Result<double> get_width(const Node& node, EvalCtx& ctx);
base::Result<double> get_height(const Node& node, EvalCtx& ctx);

// The natural size:
//   rect, ellipse, path, path commands   0
//   tline, tspan, text                   the measured text (text nodes keep the aspect of a
//                                        given other side)
//   image                                the image's size (likewise), 0 when it cannot load
//   layer                                its image parent's size, 0 under any other parent
//   group                                content from its children (center: the largest;
//                                        column/row: the largest across, the counted sizes
//                                        plus gaps along the flow; grid: columns and rows
//                                        plus gaps) plus padding
base::Result<double> auto_width(const Node& node, EvalCtx& ctx);
base::Result<double> auto_height(const Node& node, EvalCtx& ctx);

// The size of the node's bounding box after scale and rotation (about its pivot); the natural
// size for kinds without a box. A negative scale counts negatively.
base::Result<double> get_outer_width(const Node& node, EvalCtx& ctx);
base::Result<double> get_outer_height(const Node& node, EvalCtx& ctx);
// The offset of that bounding box's top-left corner from the node's origin; (0, 0) for kinds
// without a box and for unrotated, unscaled boxes.
base::Result<std::pair<double, double>> aabb_offset(const Node& node, EvalCtx& ctx);

struct Padding {
    double left = 0, top = 0, right = 0, bottom = 0;
};
// The padding of the parent group (guarded, default 0, read left, top, right, bottom); zero
// without a parent or when the parent is not a group.
base::Result<Padding> parent_padding(std::optional<NodeId> parent, EvalCtx& ctx);

// The position the parent's layout gives the node:
//   path, path commands, layer           0
//   tline, tspan                         their position inside the text's laid-out content
//   box kinds                            by the parent group's layout; a root is centred in the
//                                        scene, and a box whose parent is not a group is centred
//                                        in its parent with no padding
base::Result<double> auto_x(const Node& node, EvalCtx& ctx);
base::Result<double> auto_y(const Node& node, EvalCtx& ctx);

// A grid's column widths and row heights, and the target's cell index among the counted
// children. `columns` ≥ 1; children are counted when `reserve` is set or they are visible at
// the context's frame. The dimensions come from the context's memo under (group, outer). A
// missing child fails with "node {} not found"; a target that is not counted has no index.
struct GridResult {
    eval::GridDimsPtr dims;
    std::optional<uint32_t> index;
};
base::Result<GridResult> grid_dims(EvalCtx& ctx, NodeId group, std::span<const NodeId> children, uint32_t columns,
                                   bool reserve, std::optional<NodeId> target, bool outer);

// The nearest ancestor of kind Text. Fails with "node {} has no Text ancestor" (the starting
// node), "node {} not found" for a missing parent, or "parent links of node {} form a loop".
base::Result<const Node*> text_ancestor(const Node& node, EvalCtx& ctx);

}  // namespace engine::layout
