#include "renderer_raster/render/raster_renderer.h"

#include <cairo.h>

#include <new>

#include "base/memory_reserve.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/draw.h"
#include "renderer_raster/render/frame_pipeline.h"

namespace renderer_raster::render {

namespace scene = renderer_core::scene;

// The one-off entry points are a pipeline used once: the map it made is handed over.
base::Result<Pixmap> RasterRenderer::render_scene(const scene::Scene& s, float scale) {
    FramePipeline pipeline;
    VL_CHECK(pipeline.render(s, scale));
    return std::move(*pipeline.take_pixmap());
}

void RasterRenderer::render_children(std::span<const scene::Node> nodes, Pixmap& pixmap, const AffineTransform& t,
                                     float opacity) {
    if (nodes.empty()) return;
    const base::AllocationWatch allocations;
    // The map's size was checked when it was made: cairo can only fail here for want of memory.
    SurfacePtr surface = surface_for(pixmap);
    if (!surface) throw std::bad_alloc();
    cairo_status_t status;
    {
        ContextPtr cr(cairo_create(surface.get()));
        draw_children(cr.get(), nodes, t, opacity);
        status = cairo_status(cr.get());
    }
    cairo_surface_flush(surface.get());
    // cairo stops drawing on a failed allocation; a frame drawn in part is no frame.
    if (status == CAIRO_STATUS_NO_MEMORY || allocations.failed() || base::memory_ran_out()) throw std::bad_alloc();
}

base::Result<Pixmap> render_scene_fitted(const scene::Scene& s, uint32_t target_width, uint32_t target_height) {
    FramePipeline pipeline;
    VL_CHECK(pipeline.render_fitted(s, target_width, target_height));
    return std::move(*pipeline.take_pixmap());
}

base::Status render_scene_to_buffer(const scene::Scene& s, uint32_t width, uint32_t height, std::span<uint32_t> out) {
    return FramePipeline().render_to_buffer(s, width, height, out);
}

base::Status render_scene_with_strip_to_buffer(const scene::Scene& main_scene, const scene::Scene& strip_scene,
                                               uint32_t strip_height, uint32_t width, uint32_t total_height,
                                               std::span<uint32_t> out) {
    return FramePipeline().render_with_strip_to_buffer(main_scene, strip_scene, strip_height, width, total_height,
                                                       out);
}

}  // namespace renderer_raster::render
