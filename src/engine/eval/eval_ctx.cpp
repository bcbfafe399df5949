#include "engine/eval/eval_ctx.h"

#include <algorithm>

#include "base/fault.h"
#include "engine/document/animation_def.h"

namespace engine::eval {

DepthScope::DepthScope(EvalCtx& ctx, NodeId at) : ctx_(ctx), previous_(ctx.current_) {
    if (ctx.depth_ >= ctx.limits_.max_depth) {
        status_ = base::Error::format("evaluation too deep at node {}", at);
    } else if (ctx.steps_ >= ctx.limits_.max_steps) {
        status_ = base::Error::format("evaluation too long: more than {} steps, at node {}", ctx.limits_.max_steps,
                                      at);
    } else {
        ++ctx.depth_;
        ++ctx.steps_;
        ctx.current_ = at;
    }
}

DepthScope::~DepthScope() {
    if (status_.ok()) {
        --ctx_.depth_;
        ctx_.current_ = previous_;
    }
}

EvalCtx::EvalCtx(uint32_t frame, const document::SingleScene& scene, std::span<const nodes::Node> nodes,
                 EvalLimits limits)
    : frame_(frame), scene_(scene), nodes_(nodes), limits_(limits) {
    guard_.reserve(16);
}

base::Result<const nodes::Node*> EvalCtx::node(NodeId id) const {
    if (const nodes::Node* n = find(id)) return n;
    return base::Error::format("node {} not found", id);
}

base::Result<const nodes::Node*> EvalCtx::parent_step(const nodes::Node& node, NodeId start,
                                                      std::size_t& steps) const {
    if (!node.parent) return static_cast<const nodes::Node*>(nullptr);
    if (++steps > nodes_.size()) return base::Error::format("parent links of node {} form a loop", start);
    return this->node(*node.parent);
}

bool EvalCtx::begin_eval(const void* expr) {
    // The stack holds only the chain of guarded evaluations open now, a handful deep.
    if (std::find(guard_.begin(), guard_.end(), expr) != guard_.end()) return false;
    guard_.push_back(expr);
    return true;
}

void EvalCtx::end_eval(const void* expr) {
    if (guard_.empty() || guard_.back() != expr) base::fault("EvalCtx::end_eval: expression is not under evaluation");
    guard_.pop_back();
}

base::Status EvalCtx::count_node(NodeId id) {
    if (nodes_counted_ >= limits_.max_nodes)
        return base::Error::format("frame too large: more than {} nodes evaluated, at node {}", limits_.max_nodes, id);
    ++nodes_counted_;
    return {};
}

std::optional<double> EvalCtx::natural_size(NodeId id, bool height) const {
    const std::size_t i = std::size_t(id.value) * 2 + (height ? 1 : 0);
    if (i >= sizes_.size() || !sizes_[i].known) return std::nullopt;
    return sizes_[i].value;
}

void EvalCtx::store_natural_size(NodeId id, bool height, double value) {
    if (id.value >= nodes_.size()) return;
    if (sizes_.empty()) sizes_.resize(nodes_.size() * 2);
    sizes_[std::size_t(id.value) * 2 + (height ? 1 : 0)] = SizeSlot{value, true};
}

}  // namespace engine::eval
