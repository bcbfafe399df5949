/*
 * Gives node and frame ids their text form and reads node ids from JSON.
 */
#include "engine/basictypes/ids.h"

#include "engine/json/reader.h"

namespace engine::basictypes {

std::string debug_string(NodeId id) { return fmt::format("{}", id); }
std::string debug_string(FrameId id) { return fmt::format("{}", id); }

base::Result<NodeId> read_node_id(json::Reader& r) {
    // Read as 64 bits so the range is checked before narrowing; 4294967296 would otherwise wrap to
    // node 0.
    VL_TRY(int64_t v, r.read_i64());
    if (v == -1) return NodeId::scene();
    if (v < 0 || v > int64_t(0xFFFFFFFFu))
        return r.error(fmt::format("invalid node id {}: expected a non-negative index or -1 (scene/root)", v));
    return NodeId{static_cast<uint32_t>(v)};
}

}  // namespace engine::basictypes
