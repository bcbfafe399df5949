/*
 * Keeps what one frame's evaluation shares: the expressions under guarded evaluation, the count of
 * evaluated nodes and the layout results already known. Ids are checked against the node span
 * before use, so one outside it gives an error or an absent memo. Guarded evaluations must close
 * in the reverse of the order they opened. The node memos are filled on demand and live as long as
 * the context.
 */
#include "engine/eval/eval_ctx.h"

#include <algorithm>

#include "base/fault.h"
#include "engine/document/animation_def.h"

namespace engine::eval {

base::Error EvalCtx::refusal(NodeId at) const {
    // With both bounds reached the depth is reported; below the depth limit, only the step count
    // can have caused the refusal.
    if (depth_ >= limits_.max_depth) return base::Error::format("evaluation too deep at node {}", at);
    return base::Error::format("evaluation too long: more than {} steps, at node {}", limits_.max_steps, at);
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
    // The count must persist across the calls of one walk. With 3 nodes, a chain without a loop
    // takes at most 2 steps, so a fourth step proves a loop.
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
    // Popping any other entry would leave a finished expression marked as open, and its next
    // guarded read would yield 0.
    if (guard_.empty() || guard_.back() != expr) base::fault("EvalCtx::end_eval: expression is not under evaluation");
    guard_.pop_back();
}

base::Status EvalCtx::count_node(NodeId id) {
    if (nodes_counted_ >= limits_.max_nodes)
        return base::Error::format("frame too large: more than {} nodes evaluated, at node {}", limits_.max_nodes, id);
    ++nodes_counted_;
    return {};
}

EvalCtx::NodeMemo* EvalCtx::memo_slot(NodeId id) {
    if (id.value >= nodes_.size()) return nullptr;
    if (memo_.empty()) memo_.resize(nodes_.size());
    return &memo_[id.value];
}

std::optional<double> EvalCtx::natural_size(NodeId id, bool height) const {
    const uint8_t bit = height ? kHeight : kWidth;
    // The size test also covers a memo not yet allocated; the bit tells a stored 0 from a size
    // never computed.
    if (id.value >= memo_.size() || !(memo_[id.value].known & bit)) return std::nullopt;
    return memo_[id.value].natural[height ? 1 : 0];
}

void EvalCtx::store_natural_size(NodeId id, bool height, double value) {
    if (NodeMemo* m = memo_slot(id)) {
        m->natural[height ? 1 : 0] = value;
        m->known |= height ? kHeight : kWidth;
    }
}

std::optional<std::pair<double, double>> EvalCtx::bounding_offset(NodeId id) const {
    if (id.value >= memo_.size() || !(memo_[id.value].known & kOffset)) return std::nullopt;
    return memo_[id.value].offset;
}

void EvalCtx::store_bounding_offset(NodeId id, std::pair<double, double> offset) {
    if (NodeMemo* m = memo_slot(id)) {
        m->offset = offset;
        m->known |= kOffset;
    }
}

}  // namespace engine::eval
