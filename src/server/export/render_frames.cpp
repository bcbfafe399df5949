/*
 * Maps positions in a render job to source frames and file numbers, and leaves the parallel work
 * to render_frame_files.
 */
#include "server/export/render_frames.h"

#include "server/render/frame_files.h"
#include "server/render/frame_pool.h"

namespace server::exports {

// With first_frame 120, count 3 and first_number 48, frames 120 to 122 become frame48.png to
// frame50.png.
base::Status render_numbered_frames(const render::FrameScenes& source, uint32_t first_frame, uint64_t count,
                                    uint64_t first_number, std::optional<render::Resolution> fit,
                                    const std::filesystem::path& dir, Progress& progress) {
    // The lambdas hold references to this call's parameters, so they must not be used after it
    // returns.
    return render::render_frame_files(
        source, {
                    .dir = dir,
                    .count = count,
                    .frame = [&](size_t i) { return static_cast<uint32_t>(first_frame + i); },
                    .number = [&](size_t i) { return first_number + i; },
                    .fit = fit,
                    .write_tree = false,
                    .workers = render::worker_count(std::nullopt),
                    .written = [&](uint32_t, const std::filesystem::path&) { progress.frame_written(); },
                });
}

}  // namespace server::exports
