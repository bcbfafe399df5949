// The document: pages on cairo's PDF surface, written into memory.

#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <new>

#include "renderer_pdf/pdf_renderer.h"
#include "renderer_pdf/pdf_renderer_impl.h"
#include "renderer_raster/render/cairo_util.h"

namespace renderer_pdf {

namespace {

using renderer_raster::render::ContextPtr;
using renderer_raster::render::SurfacePtr;

constexpr double kMinPageSide = 0x1p-40;
constexpr double kMaxPageSide = 8388607.0;

// cairo's write callback: appends to the byte buffer; running out of memory becomes cairo's
// write error, which the surface reports when it is finished.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

base::Error serialization_error(cairo_status_t status) {
    return base::Error::format("PDF serialization error: {}", cairo_status_to_string(status));
}

}  // namespace

bool page_side_usable(double side) {
    float s = float(side);
    return std::isfinite(s) && s >= kMinPageSide && s <= kMaxPageSide;
}

base::Result<std::vector<uint8_t>> render_to_pdf(std::span<const scene::Scene* const> scenes) {
    for (const scene::Scene* s : scenes) {
        if (!page_side_usable(s->width) || !page_side_usable(s->height)) {
            return base::Error("invalid scene dimensions");
        }
    }
    std::vector<uint8_t> bytes;
    {
        double w = scenes.empty() ? 1.0 : float(scenes.front()->width);
        double h = scenes.empty() ? 1.0 : float(scenes.front()->height);
        SurfacePtr pdf(cairo_pdf_surface_create_for_stream(append_bytes, &bytes, w, h));
        if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) {
            return serialization_error(cairo_surface_status(pdf.get()));
        }
        PdfRenderer renderer;
        for (const scene::Scene* s : scenes) {
            cairo_pdf_surface_set_size(pdf.get(), float(s->width), float(s->height));
            {
                ContextPtr cr(cairo_create(pdf.get()));
                PageSurface surface(cr.get());
                renderer.render_scene(surface, *s);
            }
            // Shown through the surface, not the context, so that a page is never merged into
            // the next one whatever state its drawing left the context in.
            cairo_surface_show_page(pdf.get());
        }
        cairo_surface_finish(pdf.get());
        if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) {
            return serialization_error(cairo_surface_status(pdf.get()));
        }
    }
    return bytes;
}

base::Result<std::vector<uint8_t>> render_to_pdf(std::span<const scene::Scene> scenes) {
    std::vector<const scene::Scene*> refs;
    refs.reserve(scenes.size());
    for (const scene::Scene& s : scenes) refs.push_back(&s);
    return render_to_pdf(std::span<const scene::Scene* const>(refs));
}

}  // namespace renderer_pdf
