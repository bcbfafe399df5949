#pragma once
// A loaded animation document: its scenes, each with its node model, and the global frame at
// which each scene starts. Immutable once loaded and shared by reference count between the
// threads that render and query it; every query here is a pure read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/basictypes/ids.h"
#include "engine/document/raw_document.h"
#include "engine/json/value.h"
#include "engine/nodes/node.h"

namespace engine::document {

using basictypes::NodeId;

// The largest document text read: far above any real document (text is what makes documents
// large), and low enough that the parse, which needs several times the text's size, stays
// within a workstation's memory.
inline constexpr std::uint64_t max_document_bytes = std::uint64_t(256) << 20;

struct SingleScene {
    std::string name;
    nodes::AttrExpr<double> width;   // always present
    nodes::AttrExpr<double> height;  // always present
    nodes::AttrExpr<values::Color> background;  // always present
    nodes::Camera camera;
    uint32_t frames = 0;
    std::vector<uint32_t> cues;  // scene-local, as given (neither sorted nor checked)
    bool flow = false;           // playback runs on into the next scene
    std::vector<Note> notes;
    std::vector<NodeId> children;  // the root nodes, in document order
    // Every node, indexed by id (ids are dense: a node's id is its position here).
    std::vector<nodes::Node> nodes;
    // The `info` values of the nodes that have one, in node order (so not indexed by id);
    // objects carry their node's id as "id" and hold their members in key order.
    std::vector<json::Value> infos;

    // The node with id `id`, or nullptr when the scene has none (the scene id included).
    const nodes::Node* node(NodeId id) const { return id.value < nodes.size() ? &nodes[id.value] : nullptr; }

    // Assembles a scene from its records: links every listed child to the node whose children
    // list names it (the last such node in id order wins), after checking that no children list
    // leads back to a node on its own path from the roots. Ids that name no node are left
    // alone here (evaluation reports them). Fails with the first node record that could not
    // be built, or "cycle detected; path: [NodeId(a), …]".
    static base::Result<SingleScene> from_raw(RawScene raw);

    // 0, and the start and end of every node (visible or not), ascending without duplicates.
    std::vector<uint32_t> key_frames() const;
};

// Fails when a children list, walked from `roots`, leads back to a node on the current path:
// "cycle detected; path: [NodeId(a), …]", the path running from the root down to the node
// whose list names the repeated one. A node reachable along several paths is no cycle; ids
// that name no node, and nodes no root reaches, are not walked. Linear in the number of
// nodes and child links, and iterative, so deep chains cannot exhaust the stack.
base::Status check_no_cycles(std::span<const nodes::Node> nodes, std::span<const NodeId> roots);

// A summary of one scene, owned by the caller; every field a copy of the scene's data.
struct SceneInfo {
    std::string name;
    std::vector<uint32_t> key_frames;  // SingleScene::key_frames
    std::vector<uint32_t> cue_frames;
    std::vector<Note> notes;
    std::vector<json::Value> info;
    uint32_t frame_count = 0;
    bool flow = false;
};

// A scene and a frame within it.
struct ResolvedFrame {
    const SingleScene& scene;
    uint32_t frame;  // scene-local
};

// Selects the frame's scene: an index (clamped to the last scene) makes the frame local to that
// scene; none makes it global, across all scenes.
using SceneIndex = std::optional<std::size_t>;

class AnimationDef {
public:
    // Loads a document text. Reader failures come back as the reader's message and position;
    // then "animation must contain at least one scene", "scene {i}: {message}" for the first
    // scene that fails to build, and "scene {i}: total frame count exceeds 4294967295" when the
    // scenes' lengths do not fit the 32-bit global timeline. Nothing partial is returned.
    static base::Result<std::shared_ptr<const AnimationDef>> from_json(std::string_view text);

    // In document order; never empty.
    std::span<const SingleScene> scenes() const { return scenes_; }
    // The global frame at which each scene starts: 0, then the running sum of the frame counts.
    std::span<const uint32_t> scene_starts() const { return scene_starts_; }

    // With an index: the scene at min(index, last) and the frame unchanged. Without: the last
    // scene whose start is at most the frame (of several scenes sharing a start, the last),
    // and the frame minus that start; frames past the end are not clamped.
    ResolvedFrame resolve(uint32_t frame, SceneIndex scene) const;
    // Evaluates one frame (global, or local to the selected scene) into a scene tree owned by the
    // caller: background, visible root nodes in document order, size and camera. The first error
    // ends the frame (build_scene.cpp). The same frame's node boxes: frame_node_bounds
    // (world_bounds.h).
    base::Result<renderer_core::scene::Scene> build_scene(uint32_t frame, SceneIndex scene) const;
    // With an index: that scene's frame count (index clamped). Without: the whole length.
    uint32_t frame_count(SceneIndex scene) const;
    // Every scene's key frames moved onto the global timeline, ascending without duplicates;
    // every scene start is among them.
    std::vector<uint32_t> key_frames() const;
    std::vector<SceneInfo> scene_infos() const;

private:
    AnimationDef(std::vector<SingleScene> scenes, std::vector<uint32_t> starts)
        : scenes_(std::move(scenes)), scene_starts_(std::move(starts)) {}

    std::vector<SingleScene> scenes_;
    std::vector<uint32_t> scene_starts_;  // one per scene
};

using AnimationPtr = std::shared_ptr<const AnimationDef>;

}  // namespace engine::document
