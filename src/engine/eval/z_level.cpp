/*
 * Walks from a node up its parents until one has a `z` present, evaluates that one expression, and
 * marks the result by whether the walk had left the starting node.
 */
#include "engine/eval/z_level.h"

#include "engine/eval/attr_read.h"
#include "engine/layout/layout.h"

namespace engine::eval {

namespace {

using Z = renderer_core::scene::Inheritable<double>;

// The `z` attribute a node's stacking value is read from, or nullptr for kinds without one.
const nodes::AttrExpr<double>* z_attr(const nodes::NodeKind& kind) {
    if (const auto* p = std::get_if<nodes::Path>(&kind)) return &p->z_level;
    if (const nodes::NodeBox* box = layout::layout_box(kind)) return &box->z_level;
    return nullptr;
}

}  // namespace

base::Result<Z> eval_z(EvalCtx& ctx, const nodes::Node& node) {
    bool own = true;
    std::size_t steps = 0;
    const nodes::Node* cur = &node;
    while (true) {
        const nodes::AttrExpr<double>* z = z_attr(cur->kind);
        if (z != nullptr && present(*z, ctx) != nullptr) {
            const values::Expr<double>* e = present(*z, ctx);
            if (!ctx.begin_eval(e)) return Z::own(0.0);
            base::Result<double> v = eval(*e, ctx);
            // The guard is released before the result is checked, so that it also ends when the
            // evaluation failed.
            ctx.end_eval(e);
            if (!v) return std::move(v).error();
            return own ? Z::own(*v) : Z::inherited(*v);
        }
        VL_TRY(const nodes::Node* parent, ctx.parent_step(*cur, node.id, steps));
        // No parent is left to ask. A node without `z` under a parent set to 3 returns inherited 3
        // on the second pass instead.
        if (parent == nullptr) return Z::inherited(0.0);
        cur = parent;
        own = false;
    }
}

}  // namespace engine::eval
