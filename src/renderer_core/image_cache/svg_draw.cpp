// Drawing with librsvg: the renderers' one way in. Raster draws are drawn by a judge's child
// (svg_worker_drawings.h) and composited here; PDF draws are drawn here once a child went
// through them.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>

#include "base/interrupt.h"
#include "base/log.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/image_cache/svg_judge_hook.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/image_cache/svg_surface.h"
#include "renderer_core/image_cache/svg_verdict_cache.h"

namespace renderer_core::image_cache {
namespace {

constexpr const char* kTarget = "renderer_core::image_cache";
// The largest surface side cairo makes.
constexpr double kMaxSide = 32767;
// One draw as it happens, and whether where the drawing lies on the surface decides how much of
// it is drawn.
struct PlannedDraw {
    SvgDrawSpec draw;  // on a surface whose corner is the clip extent's (origin_x, origin_y)
    double origin_x = 0, origin_y = 0;
    bool translation_matters = true;
    // The draw as a PDF draw is judged: a drawing that fits the surface whole is judged placed in
    // the middle, where all of it shows, so that the verdict holds wherever it moves.
    SvgDrawSpec centred;
};

// The draw about to happen on `cr`: its matrix and a surface the size of what the clip lets
// through. Its layout, and so whether the library survives it, follows the matrix's linear
// part; its cost also follows how much of it the surface shows. A drawing that fits the surface
// whole has a verdict that holds wherever it moves; a larger one is judged where it lies.
PlannedDraw plan(cairo_t* cr, const SvgViewport& v, SvgTarget target) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    double cx0, cy0, cx1, cy1;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    cairo_restore(cr);
    auto side = [](double lo, double hi) {
        double s = std::ceil(hi) - std::floor(lo);
        return std::isfinite(s) ? std::clamp(s, 1.0, kMaxSide) : kMaxSide;
    };
    auto origin = [](double lo) { return std::isfinite(lo) ? std::floor(lo) : 0.0; };
    PlannedDraw p;
    SvgDrawSpec& s = p.draw;
    s.target = target;
    s.xx = m.xx, s.yx = m.yx, s.xy = m.xy, s.yy = m.yy;
    p.origin_x = origin(cx0), p.origin_y = origin(cy0);
    s.x0 = m.x0 - p.origin_x, s.y0 = m.y0 - p.origin_y;
    s.viewport = v;
    s.width = std::int32_t(side(cx0, cx1));
    s.height = std::int32_t(side(cy0, cy1));
    p.centred = s;

    double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
    for (double x : {v.x, v.x + v.width}) {
        for (double y : {v.y, v.y + v.height}) {
            double dx = m.xx * x + m.xy * y, dy = m.yx * x + m.yy * y;
            bx0 = std::min(bx0, dx), bx1 = std::max(bx1, dx), by0 = std::min(by0, dy), by1 = std::max(by1, dy);
        }
    }
    if (bx1 - bx0 <= s.width && by1 - by0 <= s.height) {
        p.centred.x0 = (s.width - (bx1 - bx0)) / 2 - bx0;
        p.centred.y0 = (s.height - (by1 - by0)) / 2 - by0;
        p.translation_matters = false;
    }
    return p;
}

void refused(const SvgSubject& subject, SvgRefusal r) {
    // A draw cut short by an interrupt is no news: the command is ending. One left out for want
    // of a verdict spoils its frame.
    if (r == SvgRefusal::NoVerdict) note_lost_svg(subject.origin);
    if (r == SvgRefusal::NoVerdict && base::interrupt_signal() != 0) return;
    if (first_failure_in_batch(subject.origin))
        VL_WARN(kTarget, "SVG image not drawn", {"path", subject.origin}, {"reason", refusal_text(r)});
}

// Paints what a child drew over the part of the surface it covers, through cr's clip.
void composite(cairo_t* cr, const PlannedDraw& p, const SvgPixels& pixels) {
    if (pixels.box.empty()) return;
    cairo_surface_t* drawn = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(pixels.data), CAIRO_FORMAT_ARGB32, pixels.box.width, pixels.box.height,
        int(pixels.stride()));
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, drawn, p.origin_x + pixels.box.x, p.origin_y + pixels.box.y);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(drawn);
}

}  // namespace

void draw_svg_document(cairo_t* cr, const SvgTree& tree, const SvgViewport& viewport, SvgTarget target) {
    if (const std::shared_ptr<const SvgSubject>& subject = tree.subject()) {
        PlannedDraw p = plan(cr, viewport, target);
        if (target == SvgTarget::Raster) {
            if (note_planned_draw(*subject, p.draw, p.translation_matters)) return;
            if (std::optional<SvgRefusal> r = draw_by_judge(*subject, p.draw, p.translation_matters,
                                                            [&](const SvgPixels& pixels) { composite(cr, p, pixels); }))
                refused(*subject, *r);
            return;
        }
        if (std::optional<SvgRefusal> r = judge_draw(*subject, p.centred, p.translation_matters))
            return refused(*subject, *r);
    }
    SvgTree::Lock lock = tree.lock();
    render_svg(lock.handle(), cr, viewport);
}

}  // namespace renderer_core::image_cache
