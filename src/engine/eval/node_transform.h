#pragma once
// Coordinate mapping between nodes (the operators map_x and map_y). Only groups, images and
// layers own a coordinate space; every other node lives in the space of its nearest container
// ancestor, and the scene id -1 (like an id that names no node) stands for scene space. Node
// positions and sizes come from automatic layout where not given, so a mapped point follows the
// rendered frame exactly.

#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/eval/eval_ctx.h"

namespace engine::eval {

// A box node's own transform, mapping its local space into its parent's:
//   x' = tx + px + (x − px)·sx·cos θ − (y − py)·sy·sin θ
//   y' = ty + py + (x − px)·sx·sin θ + (y − py)·sy·cos θ
struct OwnTransform {
    double tx = 0, ty = 0;
    double sx = 1, sy = 1;
    double px = 0, py = 0;
    double cos_t = 1, sin_t = 0;

    std::pair<double, double> forward(double x, double y) const;
    // Parent space to local space; a zero scale gives inf or NaN.
    std::pair<double, double> inverse(double x, double y) const;
};

// The containers among the node and its ancestors, innermost first (the node itself first when
// it is one); empty for the scene id. A missing node ends the list. Fails only on parent links
// that loop ("parent links of node {} form a loop").
base::Result<std::vector<NodeId>> ancestor_chain(EvalCtx& ctx, NodeId node);

// The node's own transform: position read directly (absent: automatic), scale and rotation
// guarded (defaults 1 and 0), its size, and the pivot guarded (default the box centre). A kind
// without a box fails with "node {} is not box" (the kind's diagnostic form).
base::Result<OwnTransform> node_own_transform(const nodes::Node& node, EvalCtx& ctx);

// Maps (x, y) from the space of `source` into that of `target`: up through the source's
// containers below the innermost common one, then down through the target's. Equal ids return
// the point unchanged without any lookup. Opens the TRACE span "node_transform".
base::Result<std::pair<double, double>> node_transform(NodeId source, NodeId target, EvalCtx& ctx, double x, double y);

}  // namespace engine::eval
