#include "renderer_raster/render/cairo_util.h"

#include <algorithm>
#include <cmath>

namespace renderer_raster::render {

bool matrix_usable(const AffineTransform& t) {
    if (!std::isfinite(t.a) || !std::isfinite(t.b) || !std::isfinite(t.c) || !std::isfinite(t.d) ||
        !std::isfinite(t.e) || !std::isfinite(t.f)) {
        return false;
    }
    double det = double(t.a) * double(t.d) - double(t.b) * double(t.c);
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
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return s;
}

SurfacePtr surface_from_rgba(std::span<const uint8_t> pixels, uint32_t image_width, PixelRect part, uint32_t kx,
                             uint32_t ky) {
    if (kx == 0 || ky == 0 || part.width == 0 || part.height == 0) return nullptr;
    const uint32_t out_w = (part.width - 1) / kx + 1, out_h = (part.height - 1) / ky + 1;
    if (out_w > kMaxSurfaceSide || out_h > kMaxSurfaceSide) return nullptr;
    SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(out_w), int(out_h)));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    const size_t stride = size_t(cairo_image_surface_get_stride(s.get()));
    auto at = [&](uint32_t x, uint32_t y) { return pixels.data() + (size_t(y) * image_width + x) * 4; };
    // Premultiplied RGBA bytes → cairo's native-endian 0xAARRGGBB words.
    auto word = [](uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return a << 24 | r << 16 | g << 8 | b; };
    for (uint32_t oy = 0; oy < out_h; ++oy) {
        auto* row = reinterpret_cast<uint32_t*>(data + oy * stride);
        const uint32_t y0 = part.y + oy * ky, y1 = std::min(y0 + ky, part.y + part.height);
        for (uint32_t ox = 0; ox < out_w; ++ox) {
            const uint32_t x0 = part.x + ox * kx, x1 = std::min(x0 + kx, part.x + part.width);
            if (kx == 1 && ky == 1) {
                const uint8_t* p = at(x0, y0);
                row[ox] = word(p[0], p[1], p[2], p[3]);
                continue;
            }
            uint64_t sum[4] = {};
            for (uint32_t y = y0; y < y1; ++y) {
                const uint8_t* p = at(x0, y);
                for (uint32_t x = x0; x < x1; ++x, p += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
            }
            const uint64_t n = uint64_t(x1 - x0) * (y1 - y0), half = n / 2;
            row[ox] = word(uint32_t((sum[0] + half) / n), uint32_t((sum[1] + half) / n), uint32_t((sum[2] + half) / n),
                           uint32_t((sum[3] + half) / n));
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

}  // namespace renderer_raster::render
