/*
 * Turns a document into one video in two stages: frames go as images into a temporary directory,
 * then ffmpeg encodes that directory into the pending output. Each step returns its error at once,
 * so a later step runs only when those before it succeeded. The pending file and the frame
 * directory are locals, which ties their cleanup to leaving the function on whichever path.
 */
#include "server/render/render_video.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/pending_file.h"
#include "base/temp_dir.h"
#include "server/render/ffmpeg.h"
#include "server/render/render_dir.h"
#include "base/files.h"
#include "server/sys/process.h"

namespace server::render {

base::Status render_frames_to_video(const FrameScenes& source, const VideoJob& job) {
    // The output's place is made and claimed first: a refused directory fails at once, not after
    // every frame has been rendered.
    std::filesystem::path parent = job.output_file.parent_path();
    if (int e = base::create_dir_all(parent.native()))
        return base::Error::format("failed to create output directory {}: {}", base::display(parent),
                                   base::os_error_text(e));
    VL_TRY(base::PendingFile output, base::PendingFile::create(job.output_file));

    auto frames_dir = base::TempDir::create("velloran-video-");
    if (!frames_dir.ok())
        return base::Error::format("failed to create a temporary directory in {}: {}",
                                   base::display(base::system_temp_dir()), frames_dir.error().message);

    // No frame list means the whole document; the job's fps plays no part until the encoding
    // below.
    VL_CHECK(render_frames_to_dir(source, {.output_dir = frames_dir->path(),
                                           .threads = job.threads,
                                           .frames = std::nullopt,
                                           .target_resolution = job.target_resolution,
                                           .write_tree = false}));
    // Nothing here commits `output`, so a success from run_ffmpeg has to include the rename over
    // job.output_file before the message below is true.
    VL_CHECK(run_ffmpeg({.frames_dir = frames_dir->path(),
                         .fps = job.fps,
                         .codec = job.codec,
                         .crf = job.crf,
                         .output = job.output_file},
                        output));
    fmt::print("video written to {}\n", base::display(job.output_file));
    std::fflush(stdout);
    return {};
}

void render_anim_to_video(AnimationPtr anim, const VideoJob& job) {
    base::Status done = render_frames_to_video(frames_of(std::move(anim)), job);
    if (!done.ok()) sys::fail(done.error().message);
}

}  // namespace server::render
