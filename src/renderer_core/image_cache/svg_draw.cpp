// Drawing with librsvg: the renderers' one way in, judged first, and what a judge's child draws.
#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/image_cache/svg_judge.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/image_cache/svg_verdicts.h"
#include "renderer_core/resources/font_db.h"

namespace renderer_core::image_cache {
namespace {

constexpr const char* kTarget = "renderer_core::image_cache";
// The largest surface side cairo makes.
constexpr double kMaxSide = 32767;

void render(RsvgHandle* handle, cairo_t* cr, const SvgViewport& v) {
    RsvgRectangle viewport{v.x, v.y, v.width, v.height};
    GError* error = nullptr;
    if (rsvg_handle_render_document(handle, cr, &viewport, &error)) return;
    if (error) g_error_free(error);
    // A failure may have left fonts in an error state that later drawings must not meet.
    resources::discard_svg_fonts();
}

// One draw as a judge repeats it, and whether where the drawing lies on the surface decides
// how much of it is drawn.
struct PlannedDraw {
    SvgDrawSpec draw;
    bool translation_matters = true;
};

// The draw about to happen on `cr`: its matrix and a surface the size of what the clip lets
// through. Its layout, and so whether the library survives it, follows the matrix's linear
// part; its cost also follows how much of it the surface shows. A drawing that fits the surface
// whole is judged placed in the middle, where all of it shows, so that the verdict holds
// wherever it moves; a larger one is judged where it lies.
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
    s.x0 = m.x0 - origin(cx0), s.y0 = m.y0 - origin(cy0);
    s.viewport = v;
    s.width = std::int32_t(side(cx0, cx1));
    s.height = std::int32_t(side(cy0, cy1));

    double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
    for (double x : {v.x, v.x + v.width}) {
        for (double y : {v.y, v.y + v.height}) {
            double dx = m.xx * x + m.xy * y, dy = m.yx * x + m.yy * y;
            bx0 = std::min(bx0, dx), bx1 = std::max(bx1, dx), by0 = std::min(by0, dy), by1 = std::max(by1, dy);
        }
    }
    if (bx1 - bx0 <= s.width && by1 - by0 <= s.height) {
        s.x0 = (s.width - (bx1 - bx0)) / 2 - bx0;
        s.y0 = (s.height - (by1 - by0)) / 2 - by0;
        p.translation_matters = false;
    }
    return p;
}

}  // namespace

void draw_svg_document(cairo_t* cr, RsvgHandle* handle, const SvgViewport& viewport, SvgTarget target) {
    const SvgTree* tree = SvgTree::of(handle);
    if (tree && tree->subject()) {
        const SvgSubject& subject = *tree->subject();
        PlannedDraw p = plan(cr, viewport, target);
        if (std::optional<SvgRefusal> r = judge_draw(subject, p.draw, p.translation_matters)) {
            if (first_failure_in_batch(subject.origin))
                VL_WARN(kTarget, "SVG image not drawn", {"path", subject.origin}, {"reason", refusal_text(*r)});
            return;
        }
    }
    render(handle, cr, viewport);
}

void perform_svg_judge_request(const SvgJudgeRequest& request, std::shared_ptr<const resources::FontDb> fonts) {
    // A critical message or a warning means a library failed a check of its own and carried on
    // regardless, in a state that can spoil what is drawn after: here it ends the child. A font
    // size Pango refuses leaves fonts that later text draws broken; a font whose size on the
    // device FreeType cannot scale to (text stretched more one way than the other beyond 65535
    // px) makes Pango warn that it "failed to create cairo scaled font" and puts the font face,
    // which every thread's text of that font shares, in an error state that the next text drawn
    // with it meets.
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR | G_LOG_LEVEL_WARNING));
    base::Result<ParsedSvg> parsed = parse_svg_checked(request.bytes, std::move(fonts), request.max_bytes);
    if (!parsed || !request.draw) return;
    const SvgDrawSpec& s = *request.draw;
    auto discard = [](void*, const unsigned char*, unsigned) { return CAIRO_STATUS_SUCCESS; };
    cairo_surface_t* surface = s.target == SvgTarget::Pdf
                                   ? cairo_pdf_surface_create_for_stream(discard, nullptr, s.width, s.height)
                                   : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height);
    cairo_t* cr = cairo_create(surface);
    cairo_matrix_t m{s.xx, s.yx, s.xy, s.yy, s.x0, s.y0};
    cairo_set_matrix(cr, &m);
    {
        SvgTree::Lock lock = parsed->tree->lock();
        render(lock.handle(), cr, s.viewport);
    }
    cairo_destroy(cr);
    // A PDF writes its fonts as it ends: that is part of the draw too.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

}  // namespace renderer_core::image_cache
