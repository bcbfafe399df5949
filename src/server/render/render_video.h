#pragma once
// render-video: every frame of a document rendered into a private temporary directory and
// encoded into one video by ffmpeg.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "server/load_anim.h"
#include "server/render/frame_source.h"
#include "server/render/resolution.h"
#include "server/render/video_defaults.h"

namespace server::render {

struct VideoJob {
    std::filesystem::path output_file;
    std::optional<uint64_t> threads;
    std::optional<Resolution> target_resolution;
    uint32_t fps = kDefaultFps;
    std::string codec{kDefaultCodec};
    uint32_t crf = kDefaultCrf;
};

// Creates the output's parent directories and a temporary sibling of the output (before any
// rendering, so that an unusable output fails at once), renders every frame into a new
// "velloran-video-XXXXXX" directory below the system temporary directory (render_frames_to_dir,
// which prints its "rendered …" line), runs ffmpeg into the sibling, renames it over the output
// and prints "video written to {output}". The temporary directory and file are removed in every
// case, and a failure or an interrupt leaves an existing output as it was. Fails with "failed to
// create output directory {dir}: {reason}", base::PendingFile's errors, "failed to create a
// temporary directory in {dir}: {reason}", the rendering failure, or run_ffmpeg's message.
base::Status render_frames_to_video(const FrameScenes& source, const VideoJob& job);

// render_frames_to_video on the document; a failure prints "error: {message}" and ends the
// process with status 1.
void render_anim_to_video(AnimationPtr anim, const VideoJob& job);

}  // namespace server::render
