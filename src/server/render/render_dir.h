#pragma once
// render-png: frames of a document as frame{n}.png (and frame{n}.json) files in a directory,
// rendered on a dedicated pool. Also fills render-video's temporary frame directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"
#include "server/load_anim.h"
#include "server/render/frame_source.h"
#include "server/render/resolution.h"

namespace server::render {

struct DirJob {
    std::filesystem::path output_dir;
    std::optional<uint64_t> threads;               // pool size; absent or 0: one per processor
    std::optional<std::vector<uint32_t>> frames;   // global frames in this order; absent: all
    std::optional<Resolution> target_resolution;  // letterbox every frame into this size
    bool write_tree = false;                       // also write frame{n}.json
};

// Creates the output directory (with missing parents), clears the image cache, renders the
// selection on a pool of job.threads workers that stops starting frames after the first
// failure, prunes the text cache whatever the outcome, and prints "rendered {count} frame(s)
// to {dir}" on success. Files written before a failure or an interrupt stay; a frame under way
// when an interrupt came writes nothing, not even over an earlier file. Fails with "failed to
// create output directory {dir}: {reason}", the system's error text when the pool cannot start,
// or the message of the failed frame that comes first in the selection (evaluation, renderer,
// encoder or write error).
base::Status render_frames_to_dir(const FrameScenes& source, const DirJob& job);

// render_frames_to_dir on the document; a failure prints "error: {message}" and ends the
// process with status 1.
void render_anim_to_dir(AnimationPtr anim, const DirJob& job);

}  // namespace server::render
