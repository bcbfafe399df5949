#pragma once
// The preview work behind the frame, frame-range, scene-tree and node-bounds routes: plain
// functions over an animation, run on the blocking pool by the handlers.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/document/animation_def.h"
#include "server/service/app_state.h"

namespace server::service {

using engine::document::AnimationDef;
using engine::document::SceneIndex;

// The animation of the last build, or null: a copy of the slot's pointer, taken under its
// lock, so a build that replaces it meanwhile does not affect the caller.
AnimationPtr get_animation(const AppState& state);

// The scale handed to the renderer: clamped to 0.01 … 256.
float clamp_scale(float scale);

// One frame as a PNG file (straight alpha): empties the image cache, evaluates, renders,
// prunes the glyph cache (only after a successful evaluation) and encodes. Fails with the
// engine's message, the renderer's size refusal, or "out of memory rendering frame {n}".
base::Result<std::vector<uint8_t>> render_frame_png(const AnimationDef& anim, uint32_t n, SceneIndex scene,
                                                    float scale);

// A frame-range answer ("[" elements "]") is cut short once its text passes this many bytes:
// the frames after that point are left out, as cancelled ones are.
inline constexpr size_t kMaxRangeAnswer = size_t(1) << 30;

// The frames from … to (inclusive) as the JSON array of {"n":…,"png":"<Base64>"} in ascending
// order, rendered on the shared data-parallel pool. A frame that fails is left out. Each frame
// reads `cancel` when it starts; once one has seen it set, no later frame starts. Empties the
// image cache at the start; the caller prunes the glyph cache afterwards.
std::string render_frames_json(const AnimationDef& anim, uint32_t from, uint32_t to, SceneIndex scene, float scale,
                               const std::atomic<bool>& cancel);

// Appends the elements {"n":…,"png":"<Base64>"} of the non-empty PNG files in `pngs` (slot i
// is frame first_frame + i) to the array text `out` ("[" and any elements so far), in slot
// order, as long as `out` stays within `limit` bytes. Returns how many it appended.
size_t append_frame_elements(std::string& out, uint64_t first_frame, std::span<const std::vector<uint8_t>> pngs,
                             size_t limit);

// One frame's scene-tree JSON: empties the image cache, evaluates, prunes the glyph cache
// (whatever the outcome). Fails with the engine's message.
base::Result<std::string> tree_json(const AnimationDef& anim, uint32_t n, SceneIndex scene);

// The trees of from … to as the JSON array of {"n":…,"scene":{…}}, built one after another
// on the calling thread; the first failure ends it ("cancelled" when `cancel` is set before a
// frame, "range too large" when the answer passes kMaxRangeAnswer). Empties the image cache at
// the start and prunes the glyph cache at the end, whatever the outcome.
base::Result<std::string> trees_json(const AnimationDef& anim, uint32_t from, uint32_t to, SceneIndex scene,
                                     const std::atomic<bool>& cancel);

// The world-space box of every node of one frame as {"<id>":{"x":…,"y":…,"width":…,
// "height":…},…}, numbers in their shortest 32-bit form ("10.0", "0.25", "1e20", null when not
// finite). Touches neither cache. Fails only past the engine's bound on nodes per frame.
base::Result<std::string> node_bounds_json(const AnimationDef& anim, uint32_t frame, SceneIndex scene);

// A 32-bit number as the node-bounds answer writes it.
void write_bounds_number(std::string& out, float v);

}  // namespace server::service
