#include "engine/document/animation_def.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace engine::document {

namespace {

// Depth-first walk state of one node.
enum class Visit : uint8_t { New, OnPath, Done };

}  // namespace

base::Status check_no_cycles(std::span<const nodes::Node> nodes, std::span<const NodeId> roots) {
    // A node whose walk finished without finding a cycle cannot lead to one when reached again
    // along another path (that would close a cycle through it, found the first time), so it is
    // walked once: linear time where walking every path is exponential in shared children.
    std::vector<Visit> state(nodes.size(), Visit::New);
    struct Step {
        NodeId id;
        std::span<const NodeId> children;
        std::size_t next = 0;
    };
    std::vector<Step> path;  // explicit stack: deep chains cannot overflow the call stack
    auto enter = [&](NodeId id) -> base::Status {
        if (id.value >= nodes.size()) return {};  // names no node: nothing to walk
        switch (state[id.value]) {
            case Visit::Done: return {};
            case Visit::New: break;
            case Visit::OnPath: {
                std::vector<NodeId> ids;
                ids.reserve(path.size());
                for (const Step& s : path) ids.push_back(s.id);
                return base::Error::format("cycle detected; path: [{}]", fmt::join(ids, ", "));
            }
        }
        state[id.value] = Visit::OnPath;
        path.push_back(Step{id, nodes::children_of(nodes[id.value])});
        return {};
    };
    for (NodeId root : roots) {
        VL_CHECK(enter(root));
        while (!path.empty()) {
            Step& top = path.back();
            if (top.next == top.children.size()) {
                state[top.id.value] = Visit::Done;
                path.pop_back();
                continue;
            }
            VL_CHECK(enter(top.children[top.next++]));
        }
    }
    return {};
}

base::Result<SingleScene> SingleScene::from_raw(RawScene raw) {
    if (raw.node_error) return std::move(*raw.node_error);
    VL_CHECK(check_no_cycles(raw.nodes, raw.children));
    // Later listers override earlier ones, so the last parent in id order wins.
    for (const nodes::Node& parent : raw.nodes)
        for (NodeId child : nodes::children_of(parent))
            if (child.value < raw.nodes.size()) raw.nodes[child.value].parent = parent.id;

    SingleScene s;
    s.name = std::move(raw.name);
    s.width = std::move(raw.width);
    s.height = std::move(raw.height);
    s.background = std::move(raw.background);
    s.camera = nodes::Camera{std::move(raw.camera_zoom), std::move(raw.camera_x), std::move(raw.camera_y)};
    s.frames = raw.frames;
    s.cues = std::move(raw.cues);
    s.flow = raw.flow;
    s.notes = std::move(raw.notes);
    s.children = std::move(raw.children);
    s.nodes = std::move(raw.nodes);
    s.infos = std::move(raw.infos);
    return s;
}

std::vector<uint32_t> SingleScene::key_frames() const {
    std::vector<uint32_t> frames;
    frames.reserve(2 * nodes.size() + 1);
    frames.push_back(0);
    for (const nodes::Node& n : nodes) {
        frames.push_back(n.start.value);
        if (n.end) frames.push_back(n.end->value);
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

base::Result<AnimationPtr> AnimationDef::from_json(std::string_view text) {
    VL_TRY(RawDocument raw, read_raw_document(text));
    if (raw.scenes.empty()) return base::Error("animation must contain at least one scene");
    std::vector<SingleScene> scenes;
    scenes.reserve(raw.scenes.size());
    for (std::size_t i = 0; i < raw.scenes.size(); ++i) {
        auto scene = SingleScene::from_raw(std::move(raw.scenes[i]));
        if (!scene) return base::Error::format("scene {}: {}", i, scene.error().message);
        scenes.push_back(std::move(scene).value());
    }
    // The total must fit the 32-bit timeline, or the starts would wrap out of order and the
    // frame count with them.
    std::vector<uint32_t> starts;
    starts.reserve(scenes.size());
    uint64_t sum = 0;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        starts.push_back(static_cast<uint32_t>(sum));
        sum += scenes[i].frames;
        if (sum > std::numeric_limits<uint32_t>::max())
            return base::Error::format("scene {}: total frame count exceeds 4294967295", i);
    }
    return AnimationPtr(new AnimationDef(std::move(scenes), std::move(starts)));
}

ResolvedFrame AnimationDef::resolve(uint32_t frame, SceneIndex scene) const {
    if (scene) return {scenes_[std::min(*scene, scenes_.size() - 1)], frame};
    // The last scene whose start is ≤ frame; the first start is 0, so there always is one.
    const auto after = std::upper_bound(scene_starts_.begin(), scene_starts_.end(), frame);
    const std::size_t i = after == scene_starts_.begin() ? 0 : std::size_t(after - scene_starts_.begin()) - 1;
    const uint32_t start = scene_starts_[i];
    return {scenes_[i], frame >= start ? frame - start : 0};
}

uint32_t AnimationDef::frame_count(SceneIndex scene) const {
    if (scenes_.empty()) return 1;
    if (scene) return scenes_[std::min(*scene, scenes_.size() - 1)].frames;
    return scene_starts_.back() + scenes_.back().frames;  // fits: checked when loading
}

std::vector<uint32_t> AnimationDef::key_frames() const {
    std::vector<uint32_t> frames;
    for (std::size_t i = 0; i < scenes_.size(); ++i) {
        for (uint32_t k : scenes_[i].key_frames()) {
            // A node may start or end far past its scene; a frame beyond the 32-bit timeline
            // cannot be reached and would otherwise wrap onto an unrelated frame.
            const uint64_t global = uint64_t(scene_starts_[i]) + k;
            if (global <= std::numeric_limits<uint32_t>::max()) frames.push_back(static_cast<uint32_t>(global));
        }
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

std::vector<SceneInfo> AnimationDef::scene_infos() const {
    std::vector<SceneInfo> infos;
    infos.reserve(scenes_.size());
    for (const SingleScene& s : scenes_)
        infos.push_back(SceneInfo{s.name, s.key_frames(), s.cues, s.notes, s.infos, s.frames, s.flow});
    return infos;
}

}  // namespace engine::document
