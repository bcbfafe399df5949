#include "renderer_raster/render/raster_renderer.h"

#include <cairo.h>

#include <atomic>
#include <new>
#include <optional>
#include <string_view>
#include <variant>

#include "base/memory_reserve.h"
#include "base/parallel.h"
#include "renderer_core/image_cache/svg_draw_plan.h"
#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/draw.h"
#include "renderer_raster/render/frame_pipeline.h"

namespace renderer_raster::render {

namespace scene = renderer_core::scene;

namespace {

bool names_svg(std::string_view path) {
    auto lower_ends = [&](std::string_view suffix) {
        if (path.size() < suffix.size()) return false;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            char c = path[path.size() - suffix.size() + i];
            if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != suffix[i]) return false;
        }
        return true;
    };
    return lower_ends(".svg") || lower_ends(".svgz");
}

// How many SVG image nodes the nodes hold (counting stops at `enough`).
std::size_t svg_images(std::span<const scene::Node> nodes, std::size_t enough) {
    std::size_t count = 0;
    for (const scene::Node& n : nodes) {
        if (count >= enough) break;
        if (const auto* image = std::get_if<scene::Image>(&n.content)) {
            count += image->path && names_svg(*image->path);
        } else if (const auto* group = std::get_if<scene::Group>(&n.content)) {
            count += svg_images(group->children, enough - count);
        }
    }
    return count;
}

// Frames being drawn by this process now.
std::atomic<int> frames_drawing{0};

struct DrawingFrame {
    int others = frames_drawing.fetch_add(1, std::memory_order_relaxed);
    ~DrawingFrame() { frames_drawing.fetch_sub(1, std::memory_order_relaxed); }
};

// Whether a frame's SVG draws are worth drawing side by side: while few frames are drawn at once,
// so that the processors are there for it. Frames drawn side by side keep them busy already, and
// their draws then cost more shared among workers (each parsing the drawings again) than taken in
// turn.
bool worth_planning(const DrawingFrame& frame) {
    static const int cpus = int(base::available_processors());
    return (frame.others + 1) * 4 <= cpus;
}

}  // namespace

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
    // A frame of several SVG images is drawn once with their draws only noted, onto a recording
    // surface of its size, so that the judge's children draw them side by side.
    const DrawingFrame frame;
    std::optional<renderer_core::image_cache::SvgDrawPlan> plan;
    if (renderer_core::image_cache::svg_draws_planned() && worth_planning(frame) && svg_images(nodes, 2) >= 2) {
        plan.emplace();
        cairo_rectangle_t extents{0, 0, double(pixmap.width()), double(pixmap.height())};
        SurfacePtr recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents));
        {
            ContextPtr cr(cairo_create(recording.get()));
            draw_children(cr.get(), nodes, t, opacity);
        }
        plan->draw();
    }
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
