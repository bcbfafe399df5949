#pragma once
// Frames to files: each frame of a batch evaluated, drawn at scale 1 (or fitted into a size),
// encoded as PNG and written as "frame{number}.png" into a directory, on the batch renderers'
// pool. The one way render-png, render-video and the video exports make their frame files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/result.h"
#include "server/render/frame_source.h"
#include "server/render/resolution.h"

namespace server::render {

struct FrameFiles {
    std::filesystem::path dir;
    size_t count = 0;  // list positions 0 … count − 1
    // The global frame at list position i.
    std::function<uint32_t(size_t i)> frame;
    // The number its files are named by; absent: the frame number.
    std::function<uint64_t(size_t i)> number;
    std::optional<Resolution> fit;  // letterbox every frame into this size
    bool write_tree = false;        // also write the scene tree as frame{number}.json
    size_t workers = 1;             // threads of the pool (at least one)
    // Called on the worker after each file it has written (a log line, a progress count).
    std::function<void(uint32_t frame, const std::filesystem::path& file)> written;
};

// Renders every list position of `files` on run_frames_parallel's pool. Each file is written
// beside its name and renamed into place, so a frame file is always whole. Each worker draws
// and encodes in a pipeline of its own, kept for the life of its thread (one batch), so that it
// allocates nothing per frame after its first. Once a frame has failed, or the process has been
// interrupted, no further frame starts, and a frame under way when the interrupt came writes
// nothing (check_frame_whole); the failure of the lowest list position is returned:
// the engine's, the renderer's or the encoder's message, "failed to write {file}: {reason}",
// "out of memory rendering frame {n}", "interrupted". Blocking; touches neither cache.
base::Status render_frame_files(const FrameScenes& source, const FrameFiles& files);

}  // namespace server::render
