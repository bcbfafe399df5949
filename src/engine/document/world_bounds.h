#pragma once
// Node bounds: where every node of a frame lies in world space, for the editor's node picking.

#include <cstdint>
#include <span>
#include <unordered_map>

#include "base/result.h"
#include "engine/document/animation_def.h"
#include "engine/basictypes/ids.h"
#include "engine/eval/eval_ctx.h"
#include "engine/nodes/node.h"
#include "renderer_core/transform/affine_transform.h"

namespace engine::document {

// A node's world-space, axis-aligned box at one frame; (x, y) is its minimum corner.
struct NodeBounds {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const NodeBounds&) const = default;
};

using NodeBoundsMap = std::unordered_map<uint64_t, NodeBounds>;

// Records the box of node `id` and of every node below it, whatever their visibility, into
// `out` (keyed by node id; a node reached twice keeps its last box). `parent` maps the node's
// parent space to world space (the identity for roots). Groups, rects, ellipses, texts and
// images transform their corners by their own box transform (32-bit, like rendering); the other
// kinds take the box (x, y, w, h) in their parent's space. A failed attribute gives its default
// and an unknown id records nothing. Fails only when the walk passes the context's bound on
// nodes per frame (a subtree shared by many parents is walked once per path).
base::Status collect_world_bounds(std::span<const nodes::Node> nodes, basictypes::NodeId id, eval::EvalCtx& ctx,
                                  const renderer_core::transform::AffineTransform& parent, NodeBoundsMap& out);

// The boxes of every node under the frame's roots (collect_world_bounds from each root in
// document order, with one evaluation context for the frame), the frame and scene selected as
// for AnimationDef::build_scene.
base::Result<NodeBoundsMap> frame_node_bounds(const AnimationDef& anim, uint32_t frame, SceneIndex scene);

}  // namespace engine::document
