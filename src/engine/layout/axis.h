#pragma once
// Layout is symmetric in x and y: these helpers take the axis and serve both functions of each
// mirrored pair (auto_width/auto_height, auto_x/auto_y, …). Private to engine::layout.

#include "engine/layout/layout.h"
#include "renderer_core/transform/transform.h"

namespace engine::layout {

enum class Axis : uint8_t { X, Y };

inline Axis other(Axis a) { return a == Axis::X ? Axis::Y : Axis::X; }

using renderer_core::transform::kDegToRad;

base::Result<double> get_size(const Node& node, Axis axis, EvalCtx& ctx);
base::Result<double> auto_size(const Node& node, Axis axis, EvalCtx& ctx);
base::Result<double> get_outer_size(const Node& node, Axis axis, EvalCtx& ctx);
// get_outer_width and get_outer_height at once, each attribute read once: the same values and
// the same first error (both read the width first, then scale, rotation and height).
base::Result<std::pair<double, double>> get_outer_sizes(const Node& node, EvalCtx& ctx);
// The parent's plain size; without a parent the scene's `width` (`height`), guarded, default 0.
base::Result<double> get_parent_size(std::optional<NodeId> parent, Axis axis, EvalCtx& ctx);

// A group's flow offsets along `axis` (outer widths for x, outer heights for y), from the
// context's memo; `gap` is the group's gap, already evaluated.
base::Result<eval::FlowOffsetsPtr> flow_offsets(EvalCtx& ctx, const Node& group, std::span<const NodeId> children,
                                                bool reserve, double gap, Axis axis);
// The first position of `id` in `children` (searched, or from the offsets' index for long lists).
std::optional<std::size_t> first_position(const eval::FlowOffsets& offsets, std::span<const NodeId> children,
                                          NodeId id);

// Children lists longer than this get an index instead of a search per child.
inline constexpr std::size_t kIndexedChildren = 32;

}  // namespace engine::layout
