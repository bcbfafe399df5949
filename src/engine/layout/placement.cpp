// Placement: the position a node's parent layout gives it, and the text ancestor walk.

#include "engine/eval/attr_read.h"
#include "engine/layout/axis.h"
#include "engine/layout/kind_roles.h"
#include "engine/layout/layout.h"
#include "engine/layout/text_measure.h"

namespace engine::layout {

namespace {

struct Placing {
    const Node& node;
    Axis axis;
    double offset;  // the bounding-box offset on this axis
    Padding pad;
    EvalCtx& ctx;

    double start_pad() const { return axis == Axis::X ? pad.left : pad.top; }
    double end_pad() const { return axis == Axis::X ? pad.right : pad.bottom; }
};

// The free space of the parent's content box on this axis, times `align`, after the start
// padding: centre layouts, and the cross axis of rows and columns.
base::Result<double> aligned(const Placing& p, std::optional<NodeId> parent, const values::Expr<double>* align) {
    VL_TRY(const double parent_size, get_parent_size(parent, p.axis, p.ctx));
    VL_TRY(const double outer, get_outer_size(p.node, p.axis, p.ctx));
    double factor = 0.5;
    if (align != nullptr) {
        VL_TRY(factor, eval::eval(*align, p.ctx));
    }
    return (parent_size - p.start_pad() - p.end_pad() - outer) * factor + p.start_pad() - p.offset;
}

// Along the flow of a row or column: the node's flow offset at its first place in the list.
base::Result<double> flowed(const Placing& p, const Node& group, std::span<const NodeId> children,
                            const values::Expr<double>& gap_expr, bool reserve) {
    VL_TRY(const double gap, eval::eval(gap_expr, p.ctx));
    VL_TRY(const eval::FlowOffsetsPtr offsets, flow_offsets(p.ctx, group, children, reserve, gap, p.axis));
    const std::optional<std::size_t> at = first_position(*offsets, children, p.node.id);
    if (!at || *at >= offsets->offsets.size()) return 0.0;
    return p.start_pad() + offsets->offsets[*at] - p.offset;
}

base::Result<double> in_grid(const Placing& p, const Node& group, const nodes::Group& g, const nodes::Grid& grid) {
    const uint32_t columns = std::max<uint32_t>(grid.cols, 1);
    VL_TRY(const GridResult r, grid_dims(p.ctx, group.id, g.children, columns, grid.reserve, p.node.id, true));
    if (!r.index) return 0.0;  // not counted: takes no cell
    const uint64_t n = *r.index;
    const uint64_t line = p.axis == Axis::X ? n % columns : n / columns;
    const std::vector<double>& before = p.axis == Axis::X ? r.dims->col_before : r.dims->row_before;
    const double sum_before = line < before.size() ? before[line] : 0.0;
    VL_TRY(const double gap, eval::eval(p.axis == Axis::X ? grid.gap_x : grid.gap_y, p.ctx));
    return p.start_pad() + sum_before + double(line) * gap - p.offset;
}

base::Result<double> place_box(const Node& node, Axis axis, EvalCtx& ctx) {
    VL_TRY(const auto ab, aabb_offset(node, ctx));
    VL_TRY(const Padding pad, parent_padding(node.parent, ctx));
    const Placing p{node, axis, axis == Axis::X ? ab.first : ab.second, pad, ctx};
    // A root is centred in the scene.
    if (!node.parent) return aligned(p, std::nullopt, nullptr);
    VL_TRY(const Node* parent, ctx.node(*node.parent));
    const auto* group = std::get_if<nodes::Group>(&parent->kind);
    // A box listed by a node that is not a group (a rect among a path's commands) has no layout
    // to follow: it is centred in its parent, without padding.
    if (group == nullptr) return aligned(p, node.parent, nullptr);
    return std::visit(
        [&](const auto& layout) -> base::Result<double> {
            using L = std::decay_t<decltype(layout)>;
            if constexpr (std::is_same_v<L, nodes::Center>) {
                return aligned(p, node.parent, nullptr);
            } else if constexpr (std::is_same_v<L, nodes::Grid>) {
                return in_grid(p, *parent, *group, layout);
            } else {
                const bool flow_is_x = std::is_same_v<L, nodes::Row>;
                if (flow_is_x == (axis == Axis::X))
                    return flowed(p, *parent, group->children, layout.gap, layout.reserve);
                return aligned(p, node.parent, &layout.align);
            }
        },
        group->layout);
}

base::Result<double> auto_position(const Node& node, Axis axis, EvalCtx& ctx) {
    VL_DESCEND(ctx, node.id);
    using R = base::Result<double>;
    return std::visit(
        [&](const auto& k) -> R {
            constexpr Placement placement = role<std::decay_t<decltype(k)>>.placement;
            if constexpr (placement == Placement::InText) {
                VL_TRY(const auto pos, text_default_pos(node, ctx));
                return double(axis == Axis::X ? pos.first : pos.second);
            } else if constexpr (placement == Placement::ByParent) {
                return place_box(node, axis, ctx);
            } else {
                static_assert(placement == Placement::Origin);
                return 0.0;
            }
        },
        node.kind);
}

}  // namespace

base::Result<double> auto_x(const Node& node, EvalCtx& ctx) { return auto_position(node, Axis::X, ctx); }
base::Result<double> auto_y(const Node& node, EvalCtx& ctx) { return auto_position(node, Axis::Y, ctx); }

base::Result<const Node*> text_ancestor(const Node& node, EvalCtx& ctx) {
    std::size_t steps = 0;
    const Node* cur = &node;
    while (true) {
        VL_TRY(const Node* parent, ctx.parent_step(*cur, node.id, steps));
        if (parent == nullptr) return base::Error::format("node {} has no Text ancestor", node.id);
        if (std::holds_alternative<nodes::Text>(parent->kind)) return parent;
        cur = parent;
    }
}

}  // namespace engine::layout
