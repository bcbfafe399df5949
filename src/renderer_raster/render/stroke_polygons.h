#pragma once
// The stroke of a pen too wide for cairo's stroker, as polygons to fill: the outline of every
// segment and join of the flattened path, dashed along it when asked. Included only by .cpp
// files of the renderers.

#include <functional>
#include <optional>
#include <vector>

#include "renderer_raster/render/path_contours.h"
#include "renderer_raster/render/view_clip.h"

namespace renderer_raster::render {

using PolygonSink = std::function<void(const std::vector<Point>&)>;

// The outline of a stroke of width `width` along `path` (butt caps, miter joins up to
// `miter_limit`, bevels beyond), curves flattened, dashed when `dash` is given: a quadrilateral
// per segment and a wedge per join, each handed to `out`. Their non-zero union, each oriented
// alike, is the stroke.
void stroke_polygons(const RasterPath& path, double width, double miter_limit, const std::optional<DashPattern>& dash,
                     const PolygonSink& out);

}  // namespace renderer_raster::render
