#include "server/export/render_frames.h"

#include <fmt/format.h>

#include "base/files.h"
#include "renderer_raster/png/png_encoder.h"
#include "renderer_raster/render/raster_renderer.h"
#include "server/render/frame_pool.h"

namespace server::exports {

namespace {

using renderer_raster::render::Pixmap;

base::Status render_frame(const render::FrameSource& source, uint32_t frame, FrameTarget target,
                          const std::filesystem::path& file) {
    VL_TRY(auto scene, source.build(frame));
    VL_TRY(Pixmap pixmap, target.fitted()
                              ? renderer_raster::render::render_scene_fitted(scene, target.width, target.height)
                              : renderer_raster::render::RasterRenderer::render_scene(scene, 1.0f));
    VL_TRY(std::vector<uint8_t> png, renderer_raster::png::encode_png(pixmap));
    return base::write_file(file, png);
}

}  // namespace

base::Status render_numbered_frames(const render::FrameSource& source, std::span<const uint32_t> frames,
                                    uint64_t first_number, FrameTarget target, const std::filesystem::path& dir,
                                    Progress& progress) {
    return render::run_frames_parallel(frames.size(), render::worker_count(std::nullopt), [&](size_t i) -> base::Status {
        VL_CHECK(render_frame(source, frames[i], target, base::join(dir, fmt::format("frame{}.png", first_number + i))));
        progress.frame_written();
        return {};
    });
}

}  // namespace server::exports
