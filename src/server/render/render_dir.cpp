/*
 * Renders the selected frames of a document into a directory and reports the count on standard
 * output. The directory is made first, the selection maps list positions to global frames, and the
 * batch then runs through the runtime's blocking call while this function waits for its outcome.
 */
#include "server/render/render_dir.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/files.h"
#include "base/log.h"
#include "base/os_error.h"
#include "renderer_core/cache_scope.h"
#include "server/render/frame_files.h"
#include "server/render/frame_pool.h"
#include "server/render/selection.h"
#include "server/runtime/runtime.h"
#include "server/sys/process.h"

namespace server::render {

namespace {

constexpr const char* kTarget = "server::render";

}  // namespace

base::Status render_frames_to_dir(const FrameScenes& source, const DirJob& job) {
    // A nonzero result is the system's error number; failing here costs no rendering.
    if (int e = base::create_dir_all(job.output_dir.native()))
        return base::Error::format("failed to create output directory {}: {}", base::display(job.output_dir),
                                   base::os_error_text(e));
    const Selection selection(job.frames, source.total);
    VL_INFO(kTarget, "rendering frames", {"count", selection.size()});

    // The frame callback refers to the local selection, which must outlive the batch. With no
    // number callback, files carry their global frame numbers, so gaps in the selection stay
    // visible in the names.
    const FrameFiles files{
        .dir = job.output_dir,
        .count = selection.size(),
        .frame = [&](size_t i) { return selection[i]; },
        .number = {},
        .fit = job.target_resolution,
        .write_tree = job.write_tree,
        .workers = worker_count(job.threads),
        .written = [](uint32_t frame, const std::filesystem::path& file) {
            VL_INFO(kTarget, fmt::format("wrote {}", base::display(file)), {"frame", frame});
        },
    };
    base::Status outcome = runtime::current().run_blocking([&] {
        // Lives exactly as long as the batch, so its cleanup also runs when rendering fails.
        renderer_core::CacheScope caches;
        return render_frame_files(source, files);
    });
    if (!outcome.ok()) return outcome;
    fmt::print("rendered {} frame(s) to {}\n", selection.size(), base::display(job.output_dir));
    std::fflush(stdout);
    return {};
}

void render_anim_to_dir(AnimationPtr anim, const DirJob& job) {
    base::Status done = render_frames_to_dir(frames_of(std::move(anim)), job);
    if (!done.ok()) sys::fail(done.error().message);
}

}  // namespace server::render
