#pragma once
// The presentation timeline of a package: all scenes of all its documents joined end to end.

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "base/result.h"
#include "engine/document/animation_def.h"

namespace player::open {

// Which definition shows a global frame, and at which frame of that definition's own
// (document-global) timeline.
struct FrameRef {
    std::size_t def = 0;
    uint32_t frame = 0;
    bool operator==(const FrameRef&) const = default;
};

// One document scene placed on the global timeline.
struct SceneSegmentInfo {
    std::vector<uint32_t> cue_frames;           // scene-local, as the document gives them
    std::vector<engine::document::Note> notes;  // scene-local, as the document gives them
    uint32_t start_frame = 0;                   // global frame of the scene's first frame
    uint32_t frame_count = 0;
    bool operator==(const SceneSegmentInfo&) const = default;
};

// The global frame table: entry g names the definition and its frame that global frame g
// shows. Definition i covers its total frame count T_i consecutive global frames (i, 0) …
// (i, T_i - 1). Kept as the definitions' start frames rather than one pair per frame, so a
// document that declares billions of frames costs no memory; a lookup is a binary search
// over the definitions.
class FrameTable {
public:
    FrameTable() = default;
    // `counts[i]` is definition i's total frame count; their sum must fit in 32 bits.
    explicit FrameTable(std::span<const uint32_t> counts);

    // The number of global frames.
    uint32_t size() const { return total_; }
    bool empty() const { return total_ == 0; }
    // The entry of global frame `g`; `g` must be below size().
    FrameRef operator[](uint32_t g) const;

private:
    std::vector<uint32_t> starts_;  // first global frame of each non-empty definition
    std::vector<std::size_t> defs_; // the definition index of each start
    uint32_t total_ = 0;
};

struct Timeline {
    FrameTable frames;
    std::vector<SceneSegmentInfo> segments;   // one per scene, definitions in order
    std::set<uint32_t> cue_stops;             // start_frame + cue (32-bit wrap-around) of every cue
    std::set<uint32_t> pause_stops;           // last frame of every non-empty scene whose flow is false
};

// Joins the definitions' scenes in order. Fails with "package has no frames to play" when
// they hold no frame at all, and with "package has more than 4294967295 frames" when the
// global frame numbers would not fit in 32 bits.
base::Result<Timeline> build_timeline(std::span<const engine::document::AnimationPtr> defs);

}  // namespace player::open
