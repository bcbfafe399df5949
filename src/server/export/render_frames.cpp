#include "server/export/render_frames.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/thread_slot.h"
#include "renderer_raster/render/frame_pipeline.h"
#include "server/render/frame_pool.h"

namespace server::exports {

namespace {

using renderer_raster::render::FramePipeline;
using renderer_raster::render::Pixmap;

base::Status render_frame(const render::FrameScenes& source, uint32_t frame, FrameTarget target,
                          const std::filesystem::path& file) {
    // Each pool thread lives for one document's frames and keeps its pipeline that long, so a
    // worker allocates nothing per frame after its first.
    static base::ThreadSlot<FramePipeline> pipelines;
    FramePipeline& pipeline = pipelines.get();
    VL_TRY(auto scene, source.build(frame));
    VL_TRY(const Pixmap& pixmap, target.fitted() ? pipeline.render_fitted(scene, target.width, target.height)
                                                 : pipeline.render(scene, 1.0f));
    VL_TRY(std::span<const uint8_t> png, pipeline.encode_png(pixmap));
    return base::write_file(file, png);
}

}  // namespace

base::Status render_numbered_frames(const render::FrameScenes& source, uint32_t first_frame, uint64_t count,
                                    uint64_t first_number, FrameTarget target, const std::filesystem::path& dir,
                                    Progress& progress) {
    return render::run_frames_parallel(count, render::worker_count(std::nullopt), [&](size_t i) -> base::Status {
        const uint32_t frame = static_cast<uint32_t>(first_frame + i);
        VL_CHECK(render_frame(source, frame, target, base::join(dir, fmt::format("frame{}.png", first_number + i))));
        progress.frame_written();
        return {};
    });
}

}  // namespace server::exports
