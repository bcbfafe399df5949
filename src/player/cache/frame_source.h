#pragma once
// What the player shows: the package's documents and the global frame table over them, both
// immutable and shared between the main thread and the cache thread without locks.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "engine/document/animation_def.h"
#include "player/open/timeline.h"
#include "renderer_core/scene/scene.h"

namespace player::cache {

// The frames of an opened package: its documents and the table of where each frame lives.
struct PackageFrames {
    std::shared_ptr<const std::vector<engine::document::AnimationPtr>> defs;
    std::shared_ptr<const open::FrameTable> frames;

    uint32_t total() const { return frames->size(); }
    // Evaluates global frame `g` (below total()) with its definition. Fails with the
    // evaluator's message.
    base::Result<renderer_core::scene::Scene> build_scene(uint32_t g) const;
};

}  // namespace player::cache
