#include "server/render/render_dir.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/catch_failures.h"
#include "base/files.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/thread_slot.h"
#include "renderer_core/glyph_cache/glyph_cache.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/scene/scene_json.h"
#include "renderer_raster/render/frame_pipeline.h"
#include "server/render/frame_pool.h"
#include "server/render/selection.h"
#include "server/runtime/runtime.h"
#include "server/sys/process.h"
#include "server/sys/replace_file.h"

namespace server::render {

namespace {

using renderer_core::scene::Scene;
using renderer_raster::render::FramePipeline;
using renderer_raster::render::Pixmap;

constexpr const char* kTarget = "server::render";

std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Each file is written beside its name and renamed into place, so a frame file is always whole:
// a full disk or an interrupt leaves the previous file, never a truncated one.
base::Status write_logged(const std::filesystem::path& path, std::span<const uint8_t> bytes, uint32_t frame) {
    VL_CHECK(sys::replace_file(path, bytes, /*sync=*/false));
    VL_INFO(kTarget, fmt::format("wrote {}", base::display(path)), {"frame", frame});
    return {};
}

// Each pool worker draws and encodes in its own pipeline, which lives as long as the worker's
// thread (one batch): after its first frame a worker allocates nothing per frame.
FramePipeline& worker_pipeline() {
    static base::ThreadSlot<FramePipeline> pipelines;
    return pipelines.get();
}

base::Status render_frame(const FrameScenes& source, const DirJob& job, uint32_t n) {
    VL_TRY(Scene scene, source.build(n));
    FramePipeline& pipeline = worker_pipeline();
    VL_TRY(const Pixmap& pixmap, job.target_resolution ? pipeline.render_fitted(scene, job.target_resolution->width,
                                                                                job.target_resolution->height)
                                                       : pipeline.render(scene, 1.0f));
    VL_TRY(std::span<const uint8_t> png, pipeline.encode_png(pixmap));
    VL_CHECK(write_logged(base::join(job.output_dir, fmt::format("frame{}.png", n)), png, n));
    if (job.write_tree) {
        std::string json;
        renderer_core::scene::write_scene_json(json, scene);
        VL_CHECK(write_logged(base::join(job.output_dir, fmt::format("frame{}.json", n)), as_bytes(json), n));
    }
    return {};
}

}  // namespace

base::Status render_frames_to_dir(const FrameScenes& source, const DirJob& job) {
    if (int e = base::create_dir_all(job.output_dir.native()))
        return base::Error::format("failed to create output directory {}: {}", base::display(job.output_dir),
                                   base::os_error_text(e));
    const Selection selection(job.frames, source.total);
    VL_INFO(kTarget, "rendering frames", {"count", selection.size()});

    base::Status outcome = runtime::current().run_blocking([&] {
        renderer_core::image_cache::clear_image_cache();
        return run_frames_parallel(selection.size(), worker_count(job.threads),
                                   [&](size_t i) {
                                       uint32_t n = selection[i];
                                       return base::catch_failures([n] { return fmt::format("rendering frame {}", n); },
                                                                   [&] { return render_frame(source, job, n); });
                                   });
    });
    renderer_core::glyph_cache::prune_text_cache();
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
