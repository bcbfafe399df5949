/*
 * Keeps cairo's saved states in step with a stack of entries, so that a pop can tell whether to
 * restore, composite a group or only lower the blocked count. While that count is above zero,
 * further pushes are recorded as blocked and leave cairo untouched. Pops therefore stay balanced,
 * in last-in, first-out order.
 */
#include "renderer_pdf/page_surface.h"

#include <cairo.h>

#include <cmath>

#include "renderer_raster/render/cairo_util.h"
#include "renderer_raster/render/view_clip.h"

namespace renderer_pdf {

namespace {

bool finite_matrix(const cairo_matrix_t& m) {
    return std::isfinite(m.xx) && std::isfinite(m.yx) && std::isfinite(m.xy) && std::isfinite(m.yy) &&
           std::isfinite(m.x0) && std::isfinite(m.y0);
}

// Whether cairo keeps working with `m` as its transform: finite, and inverted by cairo's own
// routine into a finite matrix (the inverse drives strokes and patterns).
bool usable(const cairo_matrix_t& m) {
    if (!finite_matrix(m)) return false;
    cairo_matrix_t inv = m;
    // A finite matrix can still have an infinite inverse: a scale of 1e-310 inverts to 1e310,
    // beyond a double.
    return cairo_matrix_invert(&inv) == CAIRO_STATUS_SUCCESS && finite_matrix(inv);
}

}  // namespace

PageSurface::~PageSurface() {
    while (!stack_.empty()) pop();
}

void PageSurface::push_transform(const AffineTransform& t) {
    if (drawable() && cairo_status(cr_) == CAIRO_STATUS_SUCCESS) {
        cairo_matrix_t local = renderer_raster::render::to_cairo(t), current, combined;
        cairo_get_matrix(cr_, &current);
        cairo_matrix_multiply(&combined, &local, &current);
        if (usable(combined)) {
            cairo_save(cr_);
            cairo_set_matrix(cr_, &combined);
            stack_.push_back({Entry::Saved});
            return;
        }
    }
    // Also reached when already blocked or when cairo is in error; the entry gives the matching
    // pop something to remove.
    ++blocked_;
    stack_.push_back({Entry::Blocked});
}

void PageSurface::push_clip(const RasterPath& path) {
    if (!drawable()) {
        ++blocked_;
        stack_.push_back({Entry::Blocked});
        return;
    }
    cairo_save(cr_);
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // An empty path (nothing of the clip can show) clips everything away.
    renderer_raster::render::set_fill_path(cr_, path, m);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    // Clipping intersects with the clip in force, so only the restore in pop can widen it again.
    cairo_clip(cr_);
    stack_.push_back({Entry::Saved});
}

void PageSurface::push_opacity(float opacity) {
    if (!drawable()) {
        ++blocked_;
        stack_.push_back({Entry::Blocked});
        return;
    }
    cairo_push_group(cr_);
    stack_.push_back({Entry::Group, opacity});
}

void PageSurface::pop() {
    if (stack_.empty()) return;
    Pushed top = stack_.back();
    stack_.pop_back();
    switch (top.entry) {
        case Entry::Saved: cairo_restore(cr_); break;
        case Entry::Group:
            // Ending the group brings back the state from before its push, so the paint obeys the
            // outer clip; the group stays set as the source afterwards.
            cairo_pop_group_to_source(cr_);
            cairo_paint_with_alpha(cr_, top.opacity);
            break;
        case Entry::Blocked: --blocked_; break;
    }
}

double PageSurface::unit_scale() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // Scales of 2 and 8 give sqrt(16) = 4; the absolute value keeps a mirrored transform from
    // giving NaN.
    return std::sqrt(std::fabs(m.xx * m.yy - m.yx * m.xy));
}

}  // namespace renderer_pdf
