#pragma once
// The per-frame evaluation context: one scene, one scene-local frame, the scene's nodes by id,
// the re-entry guard over expressions, the depth and work bounds of the evaluation, and the
// layout memos. One context per evaluated frame, used by one thread and then dropped; the
// document it reads is shared by every thread and never changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/basictypes/ids.h"
#include "engine/nodes/node.h"

namespace engine::document {
struct SingleScene;
}
namespace engine::layout {
struct LaidOutText;
}

namespace engine::eval {

using basictypes::FrameId;
using basictypes::NodeId;

// Bounds that keep one frame's evaluation finite and within a thread's stack.
struct EvalLimits {
    // Nested evaluation steps (node evaluations, automatic sizes and positions, operator calls,
    // keyframe lookups) open at once. Sized so that the deepest chain stays well within the
    // smallest stack a frame is evaluated on (4 MiB pool workers), sanitizer builds included;
    // it also bounds the depth of the scene trees that renderers and writers walk.
    uint32_t max_depth = 1000;
    // Scene nodes evaluated (and world boxes computed) in one frame: a subtree shared by many
    // parents is evaluated once per path, so a small document could otherwise ask for
    // billions.
    uint64_t max_nodes = 1'000'000;
    // Evaluation steps in one frame: the same bound for layout queries, which expand shared
    // subtrees the same way.
    uint64_t max_steps = 100'000'000;
};

// A group's flow offsets (column and row layouts): entry i is the running total of gaps and
// outer sizes of the counted children before child i.
struct FlowOffsets {
    std::vector<double> offsets;  // one per child, in children order
    // The first position of each child id in the children list, for long lists (short ones are
    // searched).
    std::unordered_map<uint32_t, uint32_t> first_position;
};
using FlowOffsetsPtr = std::shared_ptr<const FlowOffsets>;

// A grid group's column widths and row heights (plain or outer sizes of its counted children).
struct GridDims {
    // Only the columns that counted children occupy (a prefix of all columns); the others
    // have width 0.
    std::vector<double> col_widths;
    std::vector<double> row_heights;
    // Running sums: col_before[j] is the sum of the widths of columns 0..j-1, in order
    // (row_before likewise), so that placing a child costs no walk over its predecessors.
    std::vector<double> col_before;
    std::vector<double> row_before;
    // The cell index of each counted child id (its first counted appearance).
    std::unordered_map<uint32_t, uint32_t> index_of;
};
using GridDimsPtr = std::shared_ptr<const GridDims>;

class EvalCtx;

// One step deeper into the evaluation while it lives. Check ok() at once: past the depth or
// work bound the step is refused with an error naming the node, and nothing is entered.
class [[nodiscard]] DepthScope {
public:
    inline DepthScope(EvalCtx& ctx, NodeId at);
    inline ~DepthScope();
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

    bool ok() const { return status_.ok(); }
    const base::Error& error() const { return status_.error(); }

private:
    EvalCtx& ctx_;
    NodeId previous_;  // the node being evaluated before this step
    base::Status status_;
};

// Enters one evaluation step at node `id`, or returns its error from the enclosing function.
#define VL_DESCEND(ctx, id)                                             \
    ::engine::eval::DepthScope vl_descend_((ctx), (id));                \
    if (!vl_descend_.ok()) return vl_descend_.error()

class EvalCtx {
public:
    // A fresh context for the scene-local `frame` of `scene`, whose nodes are `nodes`
    // (indexed by id): empty guard, empty memos.
    EvalCtx(uint32_t frame, const document::SingleScene& scene, std::span<const nodes::Node> nodes,
            EvalLimits limits = {});
    EvalCtx(const EvalCtx&) = delete;
    EvalCtx& operator=(const EvalCtx&) = delete;

    uint32_t frame() const { return frame_; }
    FrameId frame_id() const { return FrameId{frame_}; }
    const document::SingleScene& scene() const { return scene_; }
    std::span<const nodes::Node> nodes() const { return nodes_; }
    const EvalLimits& limits() const { return limits_; }

    // The node with that id, or "node NodeId(n) not found" (the scene id included).
    base::Result<const nodes::Node*> node(NodeId id) const;
    // The node with that id, or nullptr.
    const nodes::Node* find(NodeId id) const { return id.value < nodes_.size() ? &nodes_[id.value] : nullptr; }
    // One step up the parent links of a walk that started at `start` and has taken `steps`
    // steps: the parent of `node` (nullptr for a root), "node {} not found" for a missing
    // parent, or "parent links of node {} form a loop" (the start) once the walk has taken
    // more steps than the scene has nodes, which only links that loop among nodes no root
    // reaches can make it do.
    base::Result<const nodes::Node*> parent_step(const nodes::Node& node, NodeId start, std::size_t& steps) const;

    // The re-entry guard, a stack of the expressions under guarded evaluation. begin_eval
    // pushes `expr` and returns true, or returns false when it is already being evaluated;
    // end_eval pops it again (anything but the innermost one is an internal fault).
    bool begin_eval(const void* expr);
    void end_eval(const void* expr);
    // How many guarded evaluations are open now.
    std::size_t guard_size() const { return guard_.size(); }

    // Counts one evaluated scene node (or world box); past the bound, an error naming it.
    base::Status count_node(NodeId id);
    // The node whose evaluation step is innermost (the scene id before any).
    NodeId current_node() const { return current_; }
    uint32_t depth() const { return depth_; }

    // The flow offsets of `group`, computed by `compute` (returning Result<FlowOffsetsPtr>) on
    // the first request of the frame and shared afterwards. Nothing is stored on failure. The
    // memo is not held while computing, so the computation may use the memos itself.
    template <class F>
    base::Result<FlowOffsetsPtr> flow_offsets_cached(NodeId group, F&& compute) {
        if (auto it = flow_memo_.find(group.value); it != flow_memo_.end()) return it->second;
        VL_TRY(FlowOffsetsPtr v, compute());
        flow_memo_.emplace(group.value, v);
        return v;
    }
    // The same for grid dimensions, per group and outer flag.
    template <class F>
    base::Result<GridDimsPtr> grid_dims_cached(NodeId group, bool outer, F&& compute) {
        const uint64_t key = (uint64_t(group.value) << 1) | (outer ? 1u : 0u);
        if (auto it = grid_memo_.find(key); it != grid_memo_.end()) return it->second;
        VL_TRY(GridDimsPtr v, compute());
        grid_memo_.emplace(key, v);
        return v;
    }

    // Results that depend only on the node and the frame when computed while no guarded
    // evaluation is open: natural sizes and bounding-box offsets, which every placement in a
    // layout asks for again. Computed inside a guarded evaluation they may differ (a re-entered
    // read yields 0 there); callers neither look them up nor store them then (stable()).
    bool stable() const { return guard_.empty(); }
    std::optional<double> natural_size(NodeId id, bool height) const;
    void store_natural_size(NodeId id, bool height, double value);
    std::optional<std::pair<double, double>> bounding_offset(NodeId id) const;
    void store_bounding_offset(NodeId id, std::pair<double, double> offset);

    // Text nodes laid out while stable(), by text node id: measuring a text and placing its
    // lines and spans share one layout.
    std::shared_ptr<const layout::LaidOutText> laid_out_text(NodeId text) const {
        auto it = text_memo_.find(text.value);
        return it == text_memo_.end() ? nullptr : it->second;
    }
    void keep_laid_out_text(NodeId text, std::shared_ptr<const layout::LaidOutText> laid) {
        text_memo_.emplace(text.value, std::move(laid));
    }
    // Removes and returns the kept layout of a text node (nullptr when none is kept).
    std::shared_ptr<const layout::LaidOutText> take_laid_out_text(NodeId text) {
        auto node = text_memo_.extract(text.value);
        return node ? std::move(node.mapped()) : nullptr;
    }

private:
    friend class DepthScope;
    // The error of a step refused at `at`.
    base::Error refusal(NodeId at) const;

    uint32_t frame_;
    const document::SingleScene& scene_;
    std::span<const nodes::Node> nodes_;
    EvalLimits limits_;

    std::vector<const void*> guard_;  // expressions under guarded evaluation, innermost last
    uint32_t depth_ = 0;              // evaluation steps open now
    uint64_t steps_ = 0;              // evaluation steps taken in this frame
    uint64_t nodes_counted_ = 0;      // scene nodes evaluated in this frame
    NodeId current_ = NodeId::scene();

    std::unordered_map<uint32_t, FlowOffsetsPtr> flow_memo_;  // by group id
    std::unordered_map<uint64_t, GridDimsPtr> grid_memo_;     // by (group id, outer flag)
    // Frame-stable results by node id; allocated on first store.
    struct NodeMemo {
        double natural[2] = {0, 0};  // width, height
        std::pair<double, double> offset{0, 0};
        uint8_t known = 0;  // kWidth | kHeight | kOffset
    };
    static constexpr uint8_t kWidth = 1, kHeight = 2, kOffset = 4;
    NodeMemo* memo_slot(NodeId id);
    std::vector<NodeMemo> memo_;
    std::unordered_map<uint32_t, std::shared_ptr<const layout::LaidOutText>> text_memo_;  // by text node id
};

inline DepthScope::DepthScope(EvalCtx& ctx, NodeId at) : ctx_(ctx), previous_(ctx.current_) {
    if (ctx.depth_ >= ctx.limits_.max_depth || ctx.steps_ >= ctx.limits_.max_steps) {
        status_ = ctx.refusal(at);
        return;
    }
    ++ctx.depth_;
    ++ctx.steps_;
    ctx.current_ = at;
}

inline DepthScope::~DepthScope() {
    if (status_.ok()) {
        --ctx_.depth_;
        ctx_.current_ = previous_;
    }
}

}  // namespace engine::eval
