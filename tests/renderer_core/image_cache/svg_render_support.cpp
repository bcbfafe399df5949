/*
 * Renders a cached SVG through librsvg onto a temporary cairo surface, then copies the pixels into
 * a plain vector that outlives the surface, for tests to count or look up.
 */
#include "renderer_core/image_cache/svg_render_support.h"

#include <cstring>

#include <cairo.h>
#include <librsvg/rsvg.h>

namespace renderer_core::image_cache::testing {

std::size_t Drawn::ink() const {
    std::size_t n = 0;
    for (std::uint32_t p : argb) n += (p >> 24) != 0;
    return n;
}

Drawn draw_svg(const SvgTree& tree, int width, int height) {
    Drawn out{width, height, std::vector<std::uint32_t>(std::size_t(width) * std::size_t(height))};
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(s);
    {
        // The handle is reached through the lock, so the lock spans the whole render call.
        SvgTree::Lock lock = tree.lock();
        RsvgRectangle viewport{0, 0, double(width), double(height)};
        rsvg_handle_render_document(lock.handle(), cr, &viewport, nullptr);
    }
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    // Rows are copied one at a time because cairo's stride may exceed width × 4 bytes.
    for (int y = 0; y < height; ++y)
        std::memcpy(&out.argb[std::size_t(y) * std::size_t(width)], data + std::ptrdiff_t(y) * stride,
                    std::size_t(width) * 4);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return out;
}

}  // namespace renderer_core::image_cache::testing
