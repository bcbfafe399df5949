#pragma once
// render-video: every frame of a document rendered into a private temporary directory and
// encoded into one video by ffmpeg.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "server/cli/value_parsers.h"
#include "server/load_anim.h"
#include "server/render/frame_source.h"

namespace server::render {

struct VideoJob {
    std::filesystem::path output_file;
    std::optional<uint64_t> threads;
    std::optional<cli::Resolution> target_resolution;
    uint32_t fps = 24;
    std::string codec = "h264";
    uint32_t crf = 23;
};

// Renders every frame into a new "velloran-video-XXXXXX" directory below the system temporary
// directory (render_frames_to_dir, which prints its "rendered …" line), creates the output's
// parent directories, runs ffmpeg and prints "video written to {output}". The temporary
// directory is removed in every case. Fails with "failed to create temp dir: {reason}", the
// rendering failure, "failed to create output directory: {reason}", or run_ffmpeg's message.
base::Status render_frames_to_video(const FrameSource& source, const VideoJob& job);

// render_frames_to_video on the document; a failure prints "error: {message}" and ends the
// process with status 1.
void render_anim_to_video(AnimationPtr anim, const VideoJob& job);

}  // namespace server::render
