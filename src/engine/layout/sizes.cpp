// Sizes: what layout reads from a node, natural sizes, outer (rotated and scaled) sizes and
// bounding-box offsets, parent sizes and padding.

#include <cmath>

#include "engine/document/animation_def.h"
#include "engine/eval/attr_read.h"
#include "engine/layout/axis.h"
#include "engine/layout/kind_roles.h"
#include "engine/layout/layout.h"
#include "engine/layout/text_measure.h"
#include "renderer_core/image_cache/image_cache.h"

namespace engine::layout {

namespace image_cache = renderer_core::image_cache;
using eval::eval_or;
using eval::present;

namespace {

const nodes::AttrExpr<double>& size_attr(const nodes::NodeBox& box, Axis axis) {
    return axis == Axis::X ? box.size.width : box.size.height;
}

// Whether `e` is exactly the operator call auto_w (X) or auto_h (Y) on node `self`.
bool is_own_auto_size(const values::Expr<double>& e, NodeId self, Axis axis) {
    // Only the bare call matches. An expression that wraps it, such as a sum or a product around
    // auto_w, has another form at the top and is evaluated like any given value.
    const auto* call = std::get_if<values::FloatCall>(&e.form);
    if (call == nullptr) return false;
    if (axis == Axis::X) {
        const auto* op = std::get_if<values::AutoWidth>(&call->op);
        return op != nullptr && op->node == self;
    }
    const auto* op = std::get_if<values::AutoHeight>(&call->op);
    return op != nullptr && op->node == self;
}

// A natural size (nw, nh) seen through the node's other side: the natural size on `axis` when
// the other side is absent or is the automatic size of the node itself; otherwise scaled to
// the other side's value (read directly), 0 when the natural other side is 0.
base::Result<double> keep_other_side(const Node& node, const nodes::NodeBox& box, double nw, double nh, Axis axis,
                                     EvalCtx& ctx) {
    // natural is the side being asked for, natural_other the side whose given value sets the
    // scale.
    const double natural = axis == Axis::X ? nw : nh;
    const double natural_other = axis == Axis::X ? nh : nw;
    const values::Expr<double>* other_side = present(size_attr(box, other(axis)), ctx);
    // Two sides that are both the node's own automatic size would otherwise ask for each other in
    // a circle: the width would need the height, and the height the width. Treating such a side as
    // absent ends that.
    if (other_side == nullptr || is_own_auto_size(*other_side, node.id, other(axis))) return natural;
    VL_TRY(const double given, eval::eval(*other_side, ctx));
    // Guards the division below. The given side has already been evaluated here, so an error in it
    // is still reported.
    if (natural_other == 0) return 0.0;
    // For a natural size of 200 by 100 with a given height of 50, the width is 200 * 50 / 100 =
    // 100.
    return natural * given / natural_other;
}

// The fallback for guarded reads of an image path. It is static, so the returned reference stays
// valid after the call and the text is made just once.
const values::Text& empty_text() {
    static const values::Text empty = renderer_core::scene::make_text("");
    return empty;
}

// An image that cannot be loaded gives 0 rather than an error, so the layout around it still gets
// a number. A loaded one passes through keep_other_side, which is why an image with only `h` given
// gets a width in proportion.
base::Result<double> image_natural_size(const Node& node, const nodes::Image& image, Axis axis, EvalCtx& ctx) {
    VL_TRY(const values::Text path, eval_or(image.path, ctx, empty_text()));
    const image_cache::SharedImage img = image_cache::load_image(path ? std::string_view(*path) : "");
    if (!img) return 0.0;
    return keep_other_side(node, image.node_box, img->size.width, img->size.height, axis, ctx);
}

// Measures the file named by the parent image's path. The parent's own `w` and `h` play no part: a
// layer under a 200 by 100 image that is shown 50 wide still has the natural width 200.
base::Result<double> layer_natural_size(const Node& node, Axis axis, EvalCtx& ctx) {
    if (!node.parent) return 0.0;
    VL_TRY(const Node* parent, ctx.node(*node.parent));
    const auto* image = std::get_if<nodes::Image>(&parent->kind);
    if (image == nullptr) return 0.0;
    VL_TRY(const values::Text path, eval_or(image->path, ctx, empty_text()));
    const auto size = image_cache::measure_image(path ? std::string_view(*path) : "");
    if (!size) return 0.0;
    return axis == Axis::X ? size->width : size->height;
}

// Only a text node is adjusted to its other side. For a tline or tspan the measured size is
// returned as it is, whatever its own box says.
base::Result<double> text_natural_size(const Node& node, Axis axis, EvalCtx& ctx) {
    VL_TRY(const auto measured, measure_text_node(node, ctx));
    if (const auto* text = std::get_if<nodes::Text>(&node.kind))
        return keep_other_side(node, text->node_box, measured.first, measured.second, axis, ctx);
    return axis == Axis::X ? measured.first : measured.second;
}

// Across the flow: the largest size of all children, visible or not (NaN ignored, at least 0).
base::Result<double> largest_child(std::span<const NodeId> children, Axis axis, EvalCtx& ctx) {
    double largest = 0;
    for (NodeId id : children) {
        VL_TRY(const Node* child, ctx.node(id));
        // This is the child's size before scale and rotation, so turning or scaling a child does
        // not resize its group. Placement, by contrast, works with the outer size.
        VL_TRY(const double s, get_size(*child, axis, ctx));
        if (s > largest) largest = s;
    }
    return largest;
}

// Along the flow: the sizes of the counted children plus a gap between each two.
base::Result<double> flow_extent(std::span<const NodeId> children, const values::Expr<double>& gap, bool reserve,
                                 Axis axis, EvalCtx& ctx) {
    double sum = 0;
    uint64_t counted = 0;
    for (NodeId id : children) {
        VL_TRY(const Node* child, ctx.node(id));
        // An uncounted child adds neither its size nor a gap, and its size is not evaluated at
        // all.
        if (!reserve && !child->visible_at(ctx.frame_id())) continue;
        VL_TRY(const double s, get_size(*child, axis, ctx));
        sum += s;
        ++counted;
    }
    // Must come before counted - 1, which is unsigned and would wrap to a huge number of gaps.
    if (counted == 0) return 0.0;
    VL_TRY(const double g, eval::eval(gap, ctx));
    // Children of 30, 50 and 20 with a gap of 10 give 100 + 2 * 10 = 120.
    return sum + double(counted - 1) * g;
}

base::Result<double> grid_extent(const Node& node, const nodes::Group& group, const nodes::Grid& grid, Axis axis,
                                 EvalCtx& ctx) {
    // grid_dims needs at least one column, so a count of 0 is read as 1. in_grid does the same,
    // and the two have to agree for cells to match the group's size.
    const uint32_t columns = std::max<uint32_t>(grid.cols, 1);
    // No target is passed because only the dimensions matter here. The last argument asks for
    // sizes before scale and rotation, whereas in_grid asks for outer ones; the memo keeps the two
    // sets apart.
    VL_TRY(const GridResult r, grid_dims(ctx, node.id, group.children, columns, grid.reserve, std::nullopt, false));
    // No rows means that no child is counted. Returning here also keeps lines - 1 from wrapping
    // below.
    if (r.dims->row_heights.empty()) return 0.0;
    // Columns that no child reaches have width 0 and are not stored, but still add their gap.
    const std::vector<double>& sizes = axis == Axis::X ? r.dims->col_widths : r.dims->row_heights;
    double sum = 0;
    for (double s : sizes) sum += s;
    // With 3 columns, two children 40 and 60 wide and a gap_x of 10, the width is 100 + 2 * 10 =
    // 120, although only two column widths are stored.
    const uint64_t lines = axis == Axis::X ? columns : r.dims->row_heights.size();
    VL_TRY(const double gap, eval::eval(axis == Axis::X ? grid.gap_x : grid.gap_y, ctx));
    return sum + double(lines - 1) * gap;
}

// Gets the content size from the layout, then adds the two paddings of the axis. Padding is added
// to empty content too: a group without children and with paddings 8 and 12 is 20 wide.
base::Result<double> group_natural_size(const Node& node, const nodes::Group& group, Axis axis, EvalCtx& ctx) {
    const bool along_x = axis == Axis::X;
    base::Result<double> content = std::visit(
        [&](const auto& layout) -> base::Result<double> {
            using L = std::decay_t<decltype(layout)>;
            if constexpr (std::is_same_v<L, nodes::Center>) {
                return largest_child(group.children, axis, ctx);
            } else if constexpr (std::is_same_v<L, nodes::Grid>) {
                return grid_extent(node, group, layout, axis, ctx);
            } else {
                // This branch serves both Row and Column. A row sums along X and takes the largest
                // child along Y; a column does the reverse.
                const bool flow_is_x = std::is_same_v<L, nodes::Row>;
                if (flow_is_x == along_x) return flow_extent(group.children, layout.gap, layout.reserve, axis, ctx);
                return largest_child(group.children, axis, ctx);
            }
        },
        group.layout);
    if (!content) return content;
    const nodes::Padding& p = group.padding;
    VL_TRY(const double first, eval_or(along_x ? p.left : p.top, ctx, 0.0));
    VL_TRY(const double second, eval_or(along_x ? p.right : p.bottom, ctx, 0.0));
    return *content + first + second;
}

base::Result<double> compute_natural_size(const Node& node, Axis axis, EvalCtx& ctx) {
    using R = base::Result<double>;
    return std::visit(
        [&](const auto& k) -> R {
            // The role is known at compile time, so only the chosen branch is instantiated for
            // each kind. That is what lets k be passed as a Group or an Image without a cast.
            constexpr NaturalSize natural = role<std::decay_t<decltype(k)>>.natural_size;
            if constexpr (natural == NaturalSize::Group) return group_natural_size(node, k, axis, ctx);
            else if constexpr (natural == NaturalSize::Image) return image_natural_size(node, k, axis, ctx);
            else if constexpr (natural == NaturalSize::Layer) return layer_natural_size(node, axis, ctx);
            else if constexpr (natural == NaturalSize::Text) return text_natural_size(node, axis, ctx);
            else {
                // A new NaturalSize value that has no branch above stops the build here instead of
                // silently measuring 0.
                static_assert(natural == NaturalSize::Zero);
                return 0.0;
            }
        },
        node.kind);
}

}  // namespace

const nodes::NodeBox* layout_box(const nodes::NodeKind& kind) {
    return std::visit(
        [](const auto& k) -> const nodes::NodeBox* {
            // The branch has to be `if constexpr`, so that a kind whose role is not a layout box
            // need not have a node_box member. The pointer leads into `kind` and is valid only as
            // long as the node is.
            if constexpr (role<std::decay_t<decltype(k)>>.layout_box) return &k.node_box;
            else return nullptr;
        },
        kind);
}

// An explicit side wins and is evaluated anew on each call; only automatic sizes go through the
// memo. A `w` or `h` on a tline or tspan is passed over, because layout_box returns null for them.
base::Result<double> get_size(const Node& node, Axis axis, EvalCtx& ctx) {
    if (const nodes::NodeBox* box = layout_box(node.kind))
        if (const values::Expr<double>* e = present(size_attr(*box, axis), ctx)) return eval::eval(*e, ctx);
    return auto_size(node, axis, ctx);
}

base::Result<double> auto_size(const Node& node, Axis axis, EvalCtx& ctx) {
    VL_DESCEND(ctx, node.id);
    // Sizes of nested auto-sized groups are asked for again by every descendant's placement;
    // keeping those computed outside any guarded evaluation makes that linear.
    const bool keep = ctx.stable();
    if (keep)
        if (auto known = ctx.natural_size(node.id, axis == Axis::Y)) return *known;
    base::Result<double> r = compute_natural_size(node, axis, ctx);
    // Failures are not stored, so a later request computes the size again. The flag separates the
    // entries for width and height.
    if (keep && r) ctx.store_natural_size(node.id, axis == Axis::Y, *r);
    return r;
}

// Both sides are needed even for one axis, since rotation turns part of the height into width. The
// sine and cosine are made positive but the scales keep their sign, which is how a negative scale
// comes to count negatively.
base::Result<double> get_outer_size(const Node& node, Axis axis, EvalCtx& ctx) {
    const nodes::NodeBox* box = layout_box(node.kind);
    if (box == nullptr) return auto_size(node, axis, ctx);
    VL_TRY(const double own, get_size(node, axis, ctx));
    VL_TRY(const double sx, eval_or(box->scale_x, ctx, 1.0));
    VL_TRY(const double sy, eval_or(box->scale_y, ctx, 1.0));
    VL_TRY(const double degrees, eval_or(box->rotation, ctx, 0.0));
    VL_TRY(const double across, get_size(node, other(axis), ctx));
    const double theta = degrees * kDegToRad;
    const double c = std::fabs(std::cos(theta));
    const double s = std::fabs(std::sin(theta));
    // Each scale stays with its own side, because scaling happens before rotation. A 100 by 40 box
    // at scale 1 turned by 90 degrees is 100 * 0 + 40 * 1 = 40 wide.
    if (axis == Axis::X) return sx * own * c + sy * across * s;
    return sy * own * c + sx * across * s;
}

// Gives the same values as get_outer_size on X and on Y, but reads the sides, scales and rotation
// once for both. The formula stands in both functions, so a change to one must be made in the
// other.
base::Result<std::pair<double, double>> get_outer_sizes(const Node& node, EvalCtx& ctx) {
    const nodes::NodeBox* box = layout_box(node.kind);
    if (box == nullptr) {
        VL_TRY(const double w, auto_size(node, Axis::X, ctx));
        VL_TRY(const double h, auto_size(node, Axis::Y, ctx));
        return std::pair{w, h};
    }
    VL_TRY(const double w, get_size(node, Axis::X, ctx));
    VL_TRY(const double sx, eval_or(box->scale_x, ctx, 1.0));
    VL_TRY(const double sy, eval_or(box->scale_y, ctx, 1.0));
    VL_TRY(const double degrees, eval_or(box->rotation, ctx, 0.0));
    VL_TRY(const double h, get_size(node, Axis::Y, ctx));
    const double theta = degrees * kDegToRad;
    const double c = std::fabs(std::cos(theta));
    const double s = std::fabs(std::sin(theta));
    return std::pair{sx * w * c + sy * h * s, sy * h * c + sx * w * s};
}

// For a group the result includes its padding, which the placement code subtracts again. Without a
// parent the scene's size stands in.
base::Result<double> get_parent_size(std::optional<NodeId> parent, Axis axis, EvalCtx& ctx) {
    if (!parent) {
        const document::SingleScene& scene = ctx.scene();
        return eval_or(axis == Axis::X ? scene.width : scene.height, ctx, 0.0);
    }
    VL_TRY(const Node* p, ctx.node(*parent));
    // Not the outer size: children are placed in the parent's own space, before its scale and
    // rotation apply.
    return get_size(*p, axis, ctx);
}

base::Result<double> get_width(const Node& node, EvalCtx& ctx) { return get_size(node, Axis::X, ctx); }
base::Result<double> get_height(const Node& node, EvalCtx& ctx) { return get_size(node, Axis::Y, ctx); }
base::Result<double> auto_width(const Node& node, EvalCtx& ctx) { return auto_size(node, Axis::X, ctx); }
base::Result<double> auto_height(const Node& node, EvalCtx& ctx) { return auto_size(node, Axis::Y, ctx); }
base::Result<double> get_outer_width(const Node& node, EvalCtx& ctx) { return get_outer_size(node, Axis::X, ctx); }
base::Result<double> get_outer_height(const Node& node, EvalCtx& ctx) { return get_outer_size(node, Axis::Y, ctx); }

namespace {

// `box` must be the node's own layout box and not null; aabb_offset checks this before calling.
base::Result<std::pair<double, double>> compute_aabb_offset(const Node& node, const nodes::NodeBox* box,
                                                            EvalCtx& ctx) {
    VL_TRY(const double w, get_width(node, ctx));
    VL_TRY(const double h, get_height(node, ctx));
    VL_TRY(const double sx, eval_or(box->scale_x, ctx, 1.0));
    VL_TRY(const double sy, eval_or(box->scale_y, ctx, 1.0));
    VL_TRY(const double degrees, eval_or(box->rotation, ctx, 0.0));
    // The default pivot is the middle of the box, so it depends on the size computed above and
    // must be read after it.
    VL_TRY(const double px, eval::eval_or_else(box->pivot_x, ctx, [w]() -> base::Result<double> { return 0.5 * w; }));
    VL_TRY(const double py, eval::eval_or_else(box->pivot_y, ctx, [h]() -> base::Result<double> { return 0.5 * h; }));
    const double theta = degrees * kDegToRad;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // The smallest coordinate that the side [0, size] reaches, relative to the pivot, when it
    // is stretched by k.
    auto m = [](double p, double size, double k) { return k < 0 ? (size - p) * k : -p * k; };
    // A corner's x is the sum of a term from the width and one from the height, which vary
    // independently, so the smallest sum is the sum of the two smallest terms. For a 100 by 40 box
    // turned by 90 degrees about (50, 20), x = 50 + 0 - 20 = 30 and y = 20 - 50 + 0 = -30: the
    // corner of a 40 by 100 box around the same pivot.
    const double x = px + m(px, w, sx * c) + m(py, h, -sy * s);
    const double y = py + m(px, w, sx * s) + m(py, h, sy * c);
    return std::pair{x, y};
}

}  // namespace

base::Result<std::pair<double, double>> aabb_offset(const Node& node, EvalCtx& ctx) {
    const nodes::NodeBox* box = layout_box(node.kind);
    if (box == nullptr) return std::pair{0.0, 0.0};
    // Asked by both automatic coordinates of every placed node.
    const bool keep = ctx.stable();
    // As in auto_size, the memo is read and written only while the context is stable, and only
    // successful results are stored.
    if (keep)
        if (auto known = ctx.bounding_offset(node.id)) return *known;
    base::Result<std::pair<double, double>> r = compute_aabb_offset(node, box, ctx);
    if (keep && r) ctx.store_bounding_offset(node.id, *r);
    return r;
}

base::Result<Padding> parent_padding(std::optional<NodeId> parent, EvalCtx& ctx) {
    if (!parent) return Padding{};
    VL_TRY(const Node* p, ctx.node(*parent));
    const auto* group = std::get_if<nodes::Group>(&p->kind);
    // Zero padding lets place_box use one formula for boxes in groups, under other parents and at
    // the root.
    if (group == nullptr) return Padding{};
    Padding out;
    VL_TRY(out.left, eval_or(group->padding.left, ctx, 0.0));
    VL_TRY(out.top, eval_or(group->padding.top, ctx, 0.0));
    VL_TRY(out.right, eval_or(group->padding.right, ctx, 0.0));
    VL_TRY(out.bottom, eval_or(group->padding.bottom, ctx, 0.0));
    return out;
}

}  // namespace engine::layout
