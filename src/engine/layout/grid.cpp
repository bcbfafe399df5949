// The per-frame layout memos of column, row and grid groups: flow offsets and grid dimensions,
// computed once per group and frame and shared by every child's placement.

#include <algorithm>
#include <memory>
#include <tuple>

#include "engine/layout/axis.h"
#include "engine/layout/layout.h"

namespace engine::layout {

namespace {

// Whether a child takes part in its group's flow or grid.
bool counted(const Node& child, bool reserve, const EvalCtx& ctx) {
    return reserve || child.visible_at(ctx.frame_id());
}

base::Result<eval::GridDimsPtr> compute_grid(EvalCtx& ctx, std::span<const NodeId> children, uint32_t columns,
                                             bool reserve, bool outer) {
    auto dims = std::make_shared<eval::GridDims>();
    // Only occupied columns are stored: `columns` may be any 32-bit number, and the columns no
    // child reaches have width 0.
    uint64_t n = 0;
    for (NodeId id : children) {
        VL_TRY(const Node* child, ctx.node(id));
        if (!counted(*child, reserve, ctx)) continue;
        const std::size_t col = n % columns;
        const std::size_t row = n / columns;
        if (dims->col_widths.size() <= col) dims->col_widths.resize(col + 1, 0.0);
        if (dims->row_heights.size() <= row) dims->row_heights.resize(row + 1, 0.0);
        double w = 0, h = 0;
        if (outer) {
            VL_TRY(std::tie(w, h), get_outer_sizes(*child, ctx));
        } else {
            VL_TRY(w, get_width(*child, ctx));
            VL_TRY(h, get_height(*child, ctx));
        }
        // The larger one; a NaN size leaves the entry as it is.
        if (w > dims->col_widths[col]) dims->col_widths[col] = w;
        if (h > dims->row_heights[row]) dims->row_heights[row] = h;
        if (children.size() > kIndexedChildren) dims->index_of.emplace(id.value, uint32_t(n));
        ++n;
    }
    auto running = [](const std::vector<double>& sizes, std::vector<double>& before) {
        before.reserve(sizes.size());
        double sum = 0;
        for (double s : sizes) {
            before.push_back(sum);
            sum += s;
        }
    };
    running(dims->col_widths, dims->col_before);
    running(dims->row_heights, dims->row_before);
    return eval::GridDimsPtr(std::move(dims));
}

// The cell index of `target` among the counted children, walking the list; no index when it is
// not counted or a child is missing.
std::optional<uint32_t> walk_index(EvalCtx& ctx, std::span<const NodeId> children, bool reserve, NodeId target) {
    uint32_t index = 0;
    for (NodeId id : children) {
        const Node* child = ctx.find(id);
        if (child == nullptr) return std::nullopt;
        if (!counted(*child, reserve, ctx)) continue;
        if (id == target) return index;
        ++index;
    }
    return std::nullopt;
}

}  // namespace

base::Result<GridResult> grid_dims(EvalCtx& ctx, NodeId group, std::span<const NodeId> children, uint32_t columns,
                                   bool reserve, std::optional<NodeId> target, bool outer) {
    columns = std::max<uint32_t>(columns, 1);
    auto dims =
        ctx.grid_dims_cached(group, outer, [&] { return compute_grid(ctx, children, columns, reserve, outer); });
    if (!dims) return std::move(dims).error();
    GridResult out{std::move(*dims), std::nullopt};
    if (target && !children.empty()) {
        if (children.size() > kIndexedChildren) {
            const auto it = out.dims->index_of.find(target->value);
            if (it != out.dims->index_of.end()) out.index = it->second;
        } else {
            out.index = walk_index(ctx, children, reserve, *target);
        }
    }
    return out;
}

base::Result<eval::FlowOffsetsPtr> flow_offsets(EvalCtx& ctx, const Node& group, std::span<const NodeId> children,
                                                bool reserve, double gap, Axis axis) {
    return ctx.flow_offsets_cached(group.id, [&]() -> base::Result<eval::FlowOffsetsPtr> {
        auto out = std::make_shared<eval::FlowOffsets>();
        out->offsets.reserve(children.size());
        double running = 0;
        for (std::size_t i = 0; i < children.size(); ++i) {
            VL_TRY(const Node* child, ctx.node(children[i]));
            out->offsets.push_back(running);
            if (children.size() > kIndexedChildren) out->first_position.emplace(children[i].value, uint32_t(i));
            if (!counted(*child, reserve, ctx)) continue;
            VL_TRY(const double size, get_outer_size(*child, axis, ctx));
            running += gap + size;
        }
        return eval::FlowOffsetsPtr(std::move(out));
    });
}

std::optional<std::size_t> first_position(const eval::FlowOffsets& offsets, std::span<const NodeId> children,
                                          NodeId id) {
    if (children.size() > kIndexedChildren) {
        auto it = offsets.first_position.find(id.value);
        if (it == offsets.first_position.end()) return std::nullopt;
        return it->second;
    }
    auto it = std::find(children.begin(), children.end(), id);
    if (it == children.end()) return std::nullopt;
    return std::size_t(it - children.begin());
}

}  // namespace engine::layout
