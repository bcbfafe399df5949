#pragma once
// Node and frame numbers, with the diagnostic forms that messages quote ("NodeId(7)").

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "base/result.h"

namespace engine::json {
class Reader;
}

namespace engine::basictypes {

// A node's index in its scene's `nodes` list. All bits set (written -1 in documents) names
// the scene itself: its root coordinate space, its width and its height.
struct NodeId {
    uint32_t value = 0;

    static constexpr NodeId scene() { return NodeId{0xFFFFFFFFu}; }
    constexpr bool is_scene() const { return value == 0xFFFFFFFFu; }
    auto operator<=>(const NodeId&) const = default;
};

// A frame number; global or scene-local depending on who holds it.
struct FrameId {
    uint32_t value = 0;
    auto operator<=>(const FrameId&) const = default;
};

std::string debug_string(NodeId id);   // "NodeId(7)"
std::string debug_string(FrameId id);  // "FrameId(10)"

// Reads a node id at the reader's position:
//   -1                      the scene id
//   0 … 4294967295          that node (4294967295 also names the scene)
// Another integer fails with "invalid node id {}: expected a non-negative index or -1
// (scene/root)"; a non-integer with the reader's type error, an integer above the signed
// 64-bit range with its value error (both expecting "i64").
base::Result<NodeId> read_node_id(json::Reader& r);

}  // namespace engine::basictypes

template <>
struct std::hash<engine::basictypes::NodeId> {
    std::size_t operator()(engine::basictypes::NodeId id) const noexcept { return std::hash<uint32_t>{}(id.value); }
};
template <>
struct std::hash<engine::basictypes::FrameId> {
    std::size_t operator()(engine::basictypes::FrameId id) const noexcept { return std::hash<uint32_t>{}(id.value); }
};

// Formats ids in their diagnostic form: fmt::format("node {} not found", id).
template <>
struct fmt::formatter<engine::basictypes::NodeId> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(engine::basictypes::NodeId id, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "NodeId({})", id.value);
    }
};
template <>
struct fmt::formatter<engine::basictypes::FrameId> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(engine::basictypes::FrameId id, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "FrameId({})", id.value);
    }
};
