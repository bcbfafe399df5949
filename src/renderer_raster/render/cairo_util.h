#pragma once
// The one place that knows how our geometry meets cairo. Included only by .cpp files of the
// renderers.
//
// cairo puts a context into a sticky error state on a non-invertible or non-finite matrix, a
// bad dash array and similar input, after which everything drawn on it is silently dropped.
// Every matrix therefore passes `matrix_usable` before it reaches cairo.

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <span>

#include "renderer_raster/render/pixmap.h"
#include "renderer_raster/render/raster_path.h"

namespace renderer_raster::render {

struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using ContextPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, CairoDeleter>;

inline cairo_matrix_t to_cairo(const AffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.e, t.f);
    return m;
}

// Whether cairo accepts the matrix: every entry finite and the determinant (as cairo computes
// it, in doubles) finite and non-zero. A node scaled to 0 fails this and is skipped.
bool matrix_usable(const AffineTransform& t);

// The same for a matrix in doubles.
bool matrix_usable(const cairo_matrix_t& m);

// Sets the context's matrix when usable; false (and the context unchanged) otherwise.
bool set_matrix(cairo_t* cr, const AffineTransform& t);

// Appends the path to the context's current path under its current matrix (quadratics become
// the equivalent cubics).
void append_path(cairo_t* cr, const RasterPath& path);

// A surface drawing straight into the pixel map's words; none if cairo refuses it.
SurfacePtr surface_for(Pixmap& pixmap);

// A rectangle of whole pixels.
struct PixelRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// An image surface over the pixels in `part` of an image in the image cache's layout
// (premultiplied 32-bit words, which is cairo's ARGB32), `image_width` pixels a row, without a
// copy. The surface only reads them, and only while it is a source: keep them alive and
// unchanged while it lives. None when `part` exceeds kMaxSurfaceSide a side or cairo refuses it.
SurfacePtr surface_over(const uint8_t* pixels, uint32_t image_width, PixelRect part);

}  // namespace renderer_raster::render
