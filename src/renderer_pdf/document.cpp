// The document: pages on cairo's PDF surface, written into memory.

#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <new>
#include <optional>

#include "renderer_pdf/pdf_renderer.h"
#include "renderer_pdf/pdf_renderer_impl.h"
#include "renderer_raster/render/cairo_util.h"

namespace renderer_pdf {

namespace {

using renderer_raster::render::ContextPtr;
using renderer_raster::render::SurfacePtr;

constexpr double kMinPageSide = 0x1p-40;
constexpr double kMaxPageSide = 8388607.0;

// The sink as cairo's write callback sees it. cairo stops writing after a failed write but does
// not always report it (a failure while a page is written out is lost, and the document ends
// truncated with a success status), so the failure is remembered here.
struct Output {
    const ByteSink& sink;
    bool failed = false;
};

// A refusal (or running out of memory) becomes cairo's write error.
cairo_status_t write_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Output*>(closure);
    bool ok = false;
    try {
        ok = out->sink(std::span<const uint8_t>(data, length));
    } catch (const std::bad_alloc&) {
    }
    out->failed = out->failed || !ok;
    return ok ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

base::Error serialization_error(cairo_status_t status) {
    return base::Error::format("PDF serialization error: {}", cairo_status_to_string(status));
}

}  // namespace

bool page_side_usable(double side) {
    float s = float(side);
    return std::isfinite(s) && s >= kMinPageSide && s <= kMaxPageSide;
}

base::Status write_pdf(std::span<const scene::Scene* const> scenes, const ByteSink& sink) {
    for (const scene::Scene* s : scenes) {
        if (!page_side_usable(s->width) || !page_side_usable(s->height)) {
            return base::Error("invalid scene dimensions");
        }
    }
    return write_pdf_pages(
        scenes.size(), [&](size_t i) -> base::Result<const scene::Scene*> { return scenes[i]; }, sink);
}

base::Status write_pdf_pages(size_t count, const PageSource& page, const ByteSink& sink) {
    // The first page's size is the surface's initial size, so it is built before the surface.
    const scene::Scene* first = nullptr;
    if (count > 0) {
        VL_TRY(first, page(0));
    }
    auto check = [](const scene::Scene& s) -> base::Status {
        if (!page_side_usable(s.width) || !page_side_usable(s.height)) return base::Error("invalid scene dimensions");
        return {};
    };
    if (first) VL_CHECK(check(*first));
    double w = first ? float(first->width) : 1.0;
    double h = first ? float(first->height) : 1.0;
    Output out{sink};
    // The renderer holds the images whose pixels the pages' image tiles point at: it outlives the
    // surface, which writes a pending page out when it is destroyed on an early return.
    PdfRenderer renderer;
    SurfacePtr pdf(cairo_pdf_surface_create_for_stream(write_bytes, &out, w, h));
    if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) return serialization_error(cairo_surface_status(pdf.get()));
    for (size_t i = 0; i < count; ++i) {
        const scene::Scene* s = first;
        if (i > 0) {
            VL_TRY(s, page(i));
            VL_CHECK(check(*s));
        }
        cairo_pdf_surface_set_size(pdf.get(), float(s->width), float(s->height));
        {
            ContextPtr cr(cairo_create(pdf.get()));
            PageSurface surface(cr.get());
            renderer.render_scene(surface, *s);
        }
        // Shown through the surface, not the context, so that a page is never merged into the
        // next one whatever state its drawing left the context in.
        cairo_surface_show_page(pdf.get());
    }
    cairo_surface_finish(pdf.get());
    if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) return serialization_error(cairo_surface_status(pdf.get()));
    if (out.failed) return serialization_error(CAIRO_STATUS_WRITE_ERROR);
    return {};
}

base::Result<std::vector<uint8_t>> render_to_pdf(std::span<const scene::Scene* const> scenes) {
    std::vector<uint8_t> bytes;
    VL_CHECK(write_pdf(scenes, [&bytes](std::span<const uint8_t> data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return true;
    }));
    return bytes;
}

base::Result<std::vector<uint8_t>> render_to_pdf(std::span<const scene::Scene> scenes) {
    std::vector<const scene::Scene*> refs;
    refs.reserve(scenes.size());
    for (const scene::Scene& s : scenes) refs.push_back(&s);
    return render_to_pdf(std::span<const scene::Scene* const>(refs));
}

}  // namespace renderer_pdf
