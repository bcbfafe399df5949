#pragma once
// What the batch renderers need of an animation document: its length and any global frame
// evaluated into a scene tree. Keeps the engine's interface in one place and lets the batch
// code run on scenes from anywhere.

#include <cstdint>
#include <functional>

#include "base/result.h"
#include "engine/values/collect_strings.h"
#include "renderer_core/scene/scene.h"
#include "server/load_anim.h"

namespace server::render {

// The scenes of a run of frames: how many there are and how to build any one of them.
struct FrameScenes {
    // Frames across all scenes (the batch default renders 0 … total − 1).
    uint32_t total = 0;
    // Evaluates a global frame (one past the end falls into the last scene); safe to call from
    // many threads at once. Fails with the engine's message.
    std::function<base::Result<renderer_core::scene::Scene>(uint32_t frame)> build;
    // The image files the scenes of `count` frames name (frame(i) the i-th), for loading them
    // before the frames do; unset when not known.
    std::function<engine::values::TextSet(size_t count, const std::function<uint32_t(size_t i)>& frame)> images;
};

// The document's frames; the source shares ownership of the document.
FrameScenes frames_of(AnimationPtr anim);

}  // namespace server::render
