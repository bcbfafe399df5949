/*
 * Maps a point between the coordinate spaces of two nodes by climbing out of the source's
 * containers and descending into the target's. node_transform gets one container list per end from
 * ancestor_chain, drops the outer part they share, and has node_own_transform evaluate each
 * remaining container at the context's current state. The point is carried from one step to the
 * next, and the first failed lookup or evaluation ends the mapping with its error.
 */
#include "engine/eval/node_transform.h"

#include <cmath>
#include <optional>

#include "base/log.h"
#include "engine/eval/attr_read.h"
#include "engine/layout/layout.h"
#include "renderer_core/transform/transform.h"

namespace engine::eval {

namespace {

using renderer_core::transform::kDegToRad;

bool is_container(const nodes::NodeKind& kind) {
    return std::holds_alternative<nodes::Group>(kind) || std::holds_alternative<nodes::Image>(kind) ||
           std::holds_alternative<nodes::Layer>(kind);
}

// The span is built in the caller's optional, so it stays open until node_transform returns; with
// tracing off the optional stays empty.
[[gnu::noinline]] void enter_span(std::optional<base::log::Span>& span, NodeId source, NodeId target, double x,
                                  double y) {
    if (base::log::maybe_enabled(base::log::Level::Trace) &&
        base::log::enabled(base::log::Level::Trace, "engine::eval"))
        span.emplace(base::log::Level::Trace, "engine::eval", "node_transform",
                     std::initializer_list<base::log::Field>{
                         {"source", source}, {"target", target}, {"x", x}, {"y", y}});
}

}  // namespace

// Scales, then rotates about the pivot, then translates. With t (10, 0), pivot (5, 5), sx 2 and 90
// degrees, the point (6, 5) has dx 1 and dy 0 and lands on (15, 7).
std::pair<double, double> OwnTransform::forward(double x, double y) const {
    const double dx = x - px;
    const double dy = y - py;
    return {tx + px + dx * sx * cos_t - dy * sy * sin_t, ty + py + dx * sx * sin_t + dy * sy * cos_t};
}

// Undoes forward in reverse order: the rotation must be undone before dividing, since sx and sy
// act along the local axes. In forward's example (15, 7) gives u 0 and v 2, hence (6, 5) again.
std::pair<double, double> OwnTransform::inverse(double x, double y) const {
    const double u = x - tx - px;
    const double v = y - ty - py;
    return {(u * cos_t + v * sin_t) / sx + px, (v * cos_t - u * sin_t) / sy + py};
}

base::Result<std::vector<NodeId>> ancestor_chain(EvalCtx& ctx, NodeId id) {
    std::vector<NodeId> chain;
    if (id.is_scene()) return chain;
    const nodes::Node* cur = ctx.find(id);
    std::size_t steps = 0;
    while (cur != nullptr) {
        if (is_container(cur->kind)) chain.push_back(cur->id);
        if (!cur->parent) break;
        // A chain without a loop visits no node twice, so taking more parent steps than there are
        // nodes proves a loop.
        if (++steps > ctx.nodes().size()) return base::Error::format("parent links of node {} form a loop", id);
        cur = ctx.find(*cur->parent);  // a missing parent ends the chain
    }
    return chain;
}

base::Result<OwnTransform> node_own_transform(const nodes::Node& node, EvalCtx& ctx) {
    const nodes::NodeBox* box = layout::layout_box(node.kind);
    if (box == nullptr) return base::Error::format("node {} is not box", nodes::debug_string(node.kind));
    VL_DESCEND(ctx, node.id);
    OwnTransform t;
    if (const auto* e = present(box->position.x, ctx)) {
        VL_TRY(t.tx, eval(*e, ctx));
    } else {
        VL_TRY(t.tx, layout::auto_x(node, ctx));
    }
    if (const auto* e = present(box->position.y, ctx)) {
        VL_TRY(t.ty, eval(*e, ctx));
    } else {
        VL_TRY(t.ty, layout::auto_y(node, ctx));
    }
    VL_TRY(t.sx, eval_or(box->scale_x, ctx, 1.0));
    VL_TRY(t.sy, eval_or(box->scale_y, ctx, 1.0));
    VL_TRY(const double degrees, eval_or(box->rotation, ctx, 0.0));
    // Width and height serve only the default pivot, yet are evaluated even when both pivots are
    // set, so an error in either still fails the call.
    double w = 0;
    if (const auto* e = present(box->size.width, ctx)) {
        VL_TRY(w, eval(*e, ctx));
    } else {
        VL_TRY(w, layout::auto_width(node, ctx));
    }
    VL_TRY(const double h, layout::get_height(node, ctx));
    VL_TRY(t.px, eval_or_else(box->pivot_x, ctx, [w]() -> base::Result<double> { return 0.5 * w; }));
    VL_TRY(t.py, eval_or_else(box->pivot_y, ctx, [h]() -> base::Result<double> { return 0.5 * h; }));
    const double theta = degrees * kDegToRad;
    t.cos_t = std::cos(theta);
    t.sin_t = std::sin(theta);
    return t;
}

base::Result<std::pair<double, double>> node_transform(NodeId source, NodeId target, EvalCtx& ctx, double x,
                                                       double y) {
    std::optional<base::log::Span> span;
    enter_span(span, source, target, x, y);
    if (source == target) return std::pair{x, y};
    VL_TRY(std::vector<NodeId> up, ancestor_chain(ctx, source));
    VL_TRY(std::vector<NodeId> down, ancestor_chain(ctx, target));
    // Both lists end with the outermost container, so the shared part is stripped from the back:
    // [A, B, R] and [C, B, R] leave [A] and [C]. Transforms of shared containers would cancel out
    // and are never applied here.
    while (!up.empty() && !down.empty() && up.back() == down.back()) {
        up.pop_back();
        down.pop_back();
    }
    std::pair<double, double> p{x, y};
    for (NodeId id : up) {  // innermost first: local to parent
        VL_TRY(const nodes::Node* n, ctx.node(id));
        VL_TRY(const OwnTransform t, node_own_transform(*n, ctx));
        p = t.forward(p.first, p.second);
    }
    // Here p is in the space of the innermost shared container, or in scene space if there is
    // none.
    for (auto it = down.rbegin(); it != down.rend(); ++it) {  // outermost first: parent to local
        VL_TRY(const nodes::Node* n, ctx.node(*it));
        VL_TRY(const OwnTransform t, node_own_transform(*n, ctx));
        p = t.inverse(p.first, p.second);
    }
    return p;
}

}  // namespace engine::eval
