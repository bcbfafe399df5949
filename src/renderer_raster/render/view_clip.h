#pragma once
// Geometry that lies beyond what cairo can represent. cairo keeps device coordinates in 24.8
// fixed point (about ±8.4 million): a point further out wraps around or puts the context into
// its no-memory state, and the page or frame is lost. A path whose device extent (stroke
// included) stays well inside that range goes to cairo as it is; any other is cut, in double
// precision, to a margin around the part of the device the drawing can reach, which leaves the
// pixels inside that part as they were. Both renderers draw their shapes, glyphs and clips
// through here. Included only by .cpp files of the renderers.

#include <cairo.h>

#include <optional>
#include <vector>

#include "renderer_raster/render/raster_path.h"

namespace renderer_raster::render {

// Device-space rectangle.
struct DeviceBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// Device coordinates up to this size (and strokes reaching no further) are drawn unchanged.
inline constexpr double kDirectLimit = 4194304.0;  // 2^22

// One piece of a cut path, in device coordinates: a contour that starts at `start` and runs
// through `segments` (each a line to `end`, or a cubic through c1, c2 to `end`).
struct DeviceSegment {
    bool cubic = false;
    double c1x = 0, c1y = 0, c2x = 0, c2y = 0;
    double x = 0, y = 0;
};
struct DeviceContour {
    double x = 0, y = 0;
    std::vector<DeviceSegment> segments;
    bool closed = false;
    double user_offset = 0;  // the contour's length in user units before this piece (for dashes)
};

// The device extent of `path` under `m`, control points included; none when not finite.
std::optional<DeviceBox> device_extent(const RasterPath& path, const cairo_matrix_t& m);

// `path` under `m` cut for filling (or clipping) within `view`: every contour clipped to a box
// around `view`, curves kept where they lie within it. The non-zero winding number of every
// point within `view` (and a margin) is that of the uncut path.
std::vector<DeviceContour> cut_for_fill(const RasterPath& path, const cairo_matrix_t& m, const DeviceBox& view);

// `path` under `m` cut for stroking with a pen that reaches `reach` device units from the path:
// the parts within `reach` (and a margin) of `view`, as open pieces, each with its user-space
// length from its contour's start when `dashed`, so that the pattern can be continued. A closed
// contour drawn whole stays closed.
std::vector<DeviceContour> cut_for_stroke(const RasterPath& path, const cairo_matrix_t& m, const DeviceBox& view,
                                          double reach, bool dashed);

// Whether the box (0, 0)–(w, h) under `m` lies within the range drawn unchanged. Image drawers
// hand such a box to cairo as it is, and only the part of any other that shows.
bool box_representable(const cairo_matrix_t& m, double w, double h);

// --- On a cairo context ---

// A rectangle in user space.
struct UserBox {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// The part of the box (0, 0)–(w, h) under `m` (invertible) that drawing on `cr` can reach: the
// context's clip extents mapped back, in double precision, within the box. None when none of
// the box can show.
std::optional<UserBox> visible_part(cairo_t* cr, const cairo_matrix_t& m, double w, double h);

// The device rectangle that drawing on `cr` can reach (its clip extents).
DeviceBox device_view(cairo_t* cr);

// Replaces the current path by `path` under `m`, for a fill or a clip, and leaves `m` as the
// matrix (a gradient set afterwards lives in the path's coordinates). False when nothing of
// the path can show (and the current path is then empty).
bool set_fill_path(cairo_t* cr, const RasterPath& path, const cairo_matrix_t& m);

// Strokes `path` drawn under `m` with the context's line width, joins, caps and miter limit,
// measured under the context's current matrix (the pen). `dash` (on, off, offset) in pen units,
// or none for a solid line. The current path is left empty and the pen matrix in place. A pen
// reaching further than cairo's stroker can go must be `m` itself.
struct DashPattern {
    double on = 0, off = 0, offset = 0;
};
void stroke_path(cairo_t* cr, const RasterPath& path, const cairo_matrix_t& m, const std::optional<DashPattern>& dash);

}  // namespace renderer_raster::render
