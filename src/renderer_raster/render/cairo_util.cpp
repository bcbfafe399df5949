/*
 * Guards transforms before they reach a cairo context, replays path verbs into that context, and
 * wraps existing pixel memory as cairo surfaces. A transform goes through the finite and
 * determinant test first, and the context is touched only if it passes. Path points are sent
 * untransformed, so the matrix must be set before a path is appended. The surfaces borrow their
 * pixels, which must outlive them, and a null result means there is nothing to draw with.
 */
#include "renderer_raster/render/cairo_util.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace renderer_raster::render {

bool matrix_usable(const AffineTransform& t) {
    if (!std::isfinite(t.a) || !std::isfinite(t.b) || !std::isfinite(t.c) || !std::isfinite(t.d) ||
        !std::isfinite(t.e) || !std::isfinite(t.f)) {
        return false;
    }
    // Widening before multiplying keeps tiny scales usable: 1e-30 on both axes gives 1e-60, which
    // single precision would round to zero.
    double det = double(t.a) * double(t.d) - double(t.b) * double(t.c);
    return std::isfinite(det) && det != 0;
}

bool matrix_usable(const cairo_matrix_t& m) {
    if (!std::isfinite(m.xx) || !std::isfinite(m.yx) || !std::isfinite(m.xy) || !std::isfinite(m.yy) ||
        !std::isfinite(m.x0) || !std::isfinite(m.y0)) {
        return false;
    }
    // Finite entries can still overflow here: xx = yy = 1e200 gives infinity, so the result is
    // tested too.
    double det = m.xx * m.yy - m.yx * m.xy;
    return std::isfinite(det) && det != 0;
}

bool set_matrix(cairo_t* cr, const AffineTransform& t) {
    if (!matrix_usable(t)) return false;
    cairo_matrix_t m = to_cairo(t);
    cairo_set_matrix(cr, &m);
    return true;
}

void append_path(cairo_t* cr, const RasterPath& path) {
    using Kind = PathVerb::Kind;
    // Tracked from the verbs alone, never read back from the context, so a path has to open with a
    // MoveTo.
    double cx = 0, cy = 0;  // current point, for quadratic conversion
    for (const PathVerb& v : path.verbs) {
        switch (v.kind) {
            case Kind::MoveTo:
                cairo_move_to(cr, v.x1, v.y1);
                cx = v.x1;
                cy = v.y1;
                break;
            case Kind::LineTo:
                cairo_line_to(cr, v.x1, v.y1);
                cx = v.x1;
                cy = v.y1;
                break;
            case Kind::QuadTo: {
                double qx = v.x1, qy = v.y1, x = v.x2, y = v.y2;
                // Each cubic control lies two thirds of the way from an end point to the
                // quadratic's control: (0,0), (3,3), (6,0) gives controls (2,2) and (4,2).
                cairo_curve_to(cr, cx + 2.0 / 3.0 * (qx - cx), cy + 2.0 / 3.0 * (qy - cy), x + 2.0 / 3.0 * (qx - x),
                               y + 2.0 / 3.0 * (qy - y), x, y);
                cx = x;
                cy = y;
                break;
            }
            case Kind::CubicTo:
                cairo_curve_to(cr, v.x1, v.y1, v.x2, v.y2, v.x3, v.y3);
                cx = v.x3;
                cy = v.y3;
                break;
            case Kind::Close:
                // The builder opens every contour after a close with an explicit move, so the
                // current point needs no update here.
                cairo_close_path(cr);
                break;
        }
    }
}

SurfacePtr surface_for(Pixmap& pixmap) {
    auto* data = reinterpret_cast<unsigned char*>(pixmap.words().data());
    int stride = int(pixmap.width()) * 4;  // ARGB32 rows need no padding at 4 bytes a pixel
    SurfacePtr s(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, int(pixmap.width()),
                                                     int(pixmap.height()), stride));
    // On failure cairo returns an error surface, not null, so the status has to be asked; the
    // pointer still releases it.
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return s;
}

SurfacePtr surface_over(const uint8_t* pixels, uint32_t image_width, PixelRect part) {
    if (pixels == nullptr || part.width == 0 || part.height == 0) return nullptr;
    if (part.width > kMaxSurfaceSide || part.height > kMaxSurfaceSide) return nullptr;
    // Rows step by the whole image's width, not the part's. In an image 100 pixels wide, a part at
    // (10,2) starts at byte 840 and steps 400 bytes a row. The part must lie inside the image.
    const uint64_t stride = uint64_t(image_width) * 4;
    if (stride > uint64_t(std::numeric_limits<int>::max())) return nullptr;
    // cairo takes the data as writable, but never writes to a surface that is only a source.
    auto* data = const_cast<unsigned char*>(pixels + (uint64_t(part.y) * image_width + part.x) * 4);
    SurfacePtr s(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, int(part.width), int(part.height),
                                                     int(stride)));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return s;
}

}  // namespace renderer_raster::render
