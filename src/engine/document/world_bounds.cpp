/*
 * Computes world-space boxes for the nodes of one frame. The frame is resolved to a scene, and
 * each root is walked with an explicit stack whose entries pair a node id with the transform of
 * its parent's space. Each visited node has its position and size evaluated, its box stored in the
 * map, and the transform for its children handed back to the walk. All roots share one evaluation
 * context and one map.
 */
#include "engine/document/world_bounds.h"

#include <cmath>
#include <limits>
#include <vector>

#include "engine/eval/attr_read.h"
#include "engine/layout/layout.h"
#include "renderer_core/transform/transform.h"

namespace engine::document {

namespace {

using renderer_core::transform::AffineTransform;

// The attributes a node's position is read from; nullptr for paths and closes, which sit at
// (0, 0).
const nodes::Position* position_attrs(const nodes::NodeKind& kind) {
    return std::visit(
        [](const auto& k) -> const nodes::Position* {
            // Chosen at compile time from the members a kind has, so a new kind with either member
            // is picked up without a change here.
            if constexpr (requires { k.node_box; }) return &k.node_box.position;
            else if constexpr (requires { k.position; }) return &k.position;
            else return nullptr;
        },
        kind);
}

// The kinds whose corners go through their own box transform.
const nodes::NodeBox* transformed_box(const nodes::NodeKind& kind) {
    // Layers are excluded before the layout is asked, so their box is placed in the parent's space
    // and their children inherit the parent transform unchanged.
    if (std::holds_alternative<nodes::Layer>(kind)) return nullptr;
    return layout::layout_box(kind);
}

double or_zero(base::Result<double> r) { return r ? *r : 0.0; }

// The automatic layout position is used only when the attribute is absent; one that is present but
// fails to evaluate gives 0.
double coordinate(const nodes::AttrExpr<double>& attr, const nodes::Node& node, bool y, eval::EvalCtx& ctx) {
    if (const auto* e = eval::present(attr, ctx)) return or_zero(eval::eval(*e, ctx));
    return or_zero(y ? layout::auto_y(node, ctx) : layout::auto_x(node, ctx));
}

// Maps all four corners, since rotation can make any of them the extreme one. With a = 0, b = 1, c
// = -1, d = 0, e = 10, f = 0, a 4 by 2 box maps to x from 8 to 10 and y from 0 to 4, giving (8, 0,
// 2, 4).
NodeBounds bounds_of(const AffineTransform& t, const float (&corners)[4][2]) {
    float min_x = std::numeric_limits<float>::infinity(), min_y = min_x;
    float max_x = -std::numeric_limits<float>::infinity(), max_y = max_x;
    for (const auto& c : corners) {
        const float X = t.a * c[0] + t.c * c[1] + t.e;
        const float Y = t.b * c[0] + t.d * c[1] + t.f;
        min_x = std::fmin(min_x, X);
        max_x = std::fmax(max_x, X);
        min_y = std::fmin(min_y, Y);
        max_y = std::fmax(max_y, Y);
    }
    return NodeBounds{min_x, min_y, max_x - min_x, max_y - min_y};
}

// Records the node's box; returns the transform its children are placed with.
AffineTransform record(const nodes::Node& node, eval::EvalCtx& ctx, const AffineTransform& parent,
                       NodeBoundsMap& out) {
    double x = 0, y = 0;
    if (const nodes::Position* pos = position_attrs(node.kind)) {
        x = coordinate(pos->x, node, false, ctx);
        y = coordinate(pos->y, node, true, ctx);
    }
    const double w = or_zero(layout::get_width(node, ctx));
    const double h = or_zero(layout::get_height(node, ctx));
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);

    if (const nodes::NodeBox* box = transformed_box(node.kind)) {
        auto guarded = [&](const nodes::AttrExpr<double>& a, double dflt) {
            base::Result<double> r = eval::eval_or(a, ctx, dflt);
            return r ? *r : dflt;
        };
        const double sx = guarded(box->scale_x, 1.0);
        const double sy = guarded(box->scale_y, 1.0);
        const double rotation = guarded(box->rotation, 0.0);
        // Without a pivot of its own the node turns and scales about the centre of its box, so the
        // size must be known before this point.
        const double px = guarded(box->pivot_x, w * 0.5);
        const double py = guarded(box->pivot_y, h * 0.5);
        const AffineTransform world = renderer_core::transform::positional_transform(
            parent, x, y, sx, sy, rotation, static_cast<float>(px), static_cast<float>(py));
        // The corners start at (0, 0) because x and y already went into `world`; the untransformed
        // case below adds them to the corners instead.
        const float corners[4][2] = {{0, 0}, {fw, 0}, {0, fh}, {fw, fh}};
        out[node.id.value] = bounds_of(world, corners);
        return world;
    }
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float corners[4][2] = {{fx, fy}, {fx + fw, fy}, {fx, fy + fh}, {fx + fw, fy + fh}};
    out[node.id.value] = bounds_of(parent, corners);
    return parent;
}

}  // namespace

base::Status collect_world_bounds(std::span<const nodes::Node> nodes, basictypes::NodeId id, eval::EvalCtx& ctx,
                                  const AffineTransform& parent, NodeBoundsMap& out) {
    // Depth-first in document order with an explicit stack: trees may be as deep as the
    // document's node list is long.
    struct Pending {
        basictypes::NodeId id;
        AffineTransform parent;
    };
    std::vector<Pending> stack{{id, parent}};
    while (!stack.empty()) {
        // Copied out, because the pop destroys the entry and the pushes below may move the stack's
        // storage.
        const Pending p = stack.back();
        stack.pop_back();
        if (p.id.value >= nodes.size()) continue;
        const nodes::Node& node = nodes[p.id.value];
        // Counted on each visit rather than once per node, which bounds the walk when subtrees are
        // shared.
        VL_CHECK(ctx.count_node(node.id));
        const AffineTransform world = record(node, ctx, p.parent, out);
        const std::span<const basictypes::NodeId> children = nodes::children_of(node);
        // Pushed in reverse so that the first child is popped first and its whole subtree is
        // finished before the second child starts.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, world});
    }
    return {};
}

base::Result<NodeBoundsMap> frame_node_bounds(const AnimationDef& anim, uint32_t frame, SceneIndex scene) {
    const ResolvedFrame resolved = anim.resolve(frame, scene);
    eval::EvalCtx ctx(resolved.frame, resolved.scene, resolved.scene.nodes);
    NodeBoundsMap bounds;
    for (const NodeId id : resolved.scene.children)
        VL_CHECK(collect_world_bounds(resolved.scene.nodes, id, ctx, AffineTransform::identity(), bounds));
    return bounds;
}

}  // namespace engine::document
