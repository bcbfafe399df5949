// Drawing with librsvg: the renderers' one way in (raster draws drawn by a judge's child,
// composited here), and what a judge's child draws.
#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/interrupt.h"
#include "base/log.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/image_cache/svg_judge_hook.h"
#include "renderer_core/image_cache/svg_layers.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/image_cache/svg_verdict_cache.h"
#include "renderer_core/resources/font_db.h"

namespace renderer_core::image_cache {
namespace {

constexpr const char* kTarget = "renderer_core::image_cache";
// The largest surface side cairo makes.
constexpr double kMaxSide = 32767;
// Pixels around what a drawing inks that its antialiasing may touch.
constexpr double kInkMargin = 2;
// Drawings a child keeps parsed (the most recently drawn), as many as a few slides of icons
// show, and together parsed from at most so many bytes.
constexpr std::size_t kKeptDrawings = 512;
constexpr std::size_t kKeptBytes = std::size_t(64) << 20;

void render(RsvgHandle* handle, cairo_t* cr, const SvgViewport& v) {
    RsvgRectangle viewport{v.x, v.y, v.width, v.height};
    GError* error = nullptr;
    if (rsvg_handle_render_document(handle, cr, &viewport, &error)) return;
    if (error) g_error_free(error);
    // A failure may have left fonts in an error state that later drawings must not meet.
    resources::discard_svg_fonts();
}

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

bool same_viewport(const SvgViewport& a, const SvgViewport& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// What the drawing inks in user units when fitted to `viewport`; nothing when the library cannot
// say.
std::optional<RsvgRectangle> user_ink(RsvgHandle* handle, const SvgViewport& v) {
    RsvgRectangle viewport{v.x, v.y, v.width, v.height}, ink{}, logical{};
    GError* error = nullptr;
    if (!rsvg_handle_get_geometry_for_layer(handle, nullptr, &viewport, &ink, &logical, &error)) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    return ink;
}

// Whether the draw's matrix scales both ways alike (turning or mirroring aside).
bool uniform(const SvgDrawSpec& s) {
    const double sx = std::hypot(s.xx, s.yx), sy = std::hypot(s.xy, s.yy);
    const double tolerance = 1e-9 * std::max(sx, sy);
    return std::fabs(sx - sy) <= tolerance && std::fabs(s.xx * s.xy + s.yx * s.yy) <= tolerance * std::max(sx, sy);
}

// Whether the drawing's box (its viewport) covers all of `box` under the draw's matrix, which
// keeps axes straight.
bool covers(const SvgDrawSpec& s, const SvgPixelBox& box) {
    if (s.xy != 0 || s.yx != 0) return false;
    const SvgViewport& v = s.viewport;
    double x0 = s.xx * v.x + s.x0, x1 = s.xx * (v.x + v.width) + s.x0;
    double y0 = s.yy * v.y + s.y0, y1 = s.yy * (v.y + v.height) + s.y0;
    return std::min(x0, x1) <= box.x && std::max(x0, x1) >= box.x + box.width && std::min(y0, y1) <= box.y &&
           std::max(y0, y1) >= box.y + box.height;
}

// The part of a draw's surface a drawing may ink: its box (the viewport), where nearly all of
// every drawing lies, joined with what the library measures it to ink beyond (`ink`, user units;
// nothing: not measured), with a margin for antialiasing, within the surface. The library's
// measure falls short of what it draws (curves taken for their chords, images and markers left
// out, anchored text stretched unevenly), so it is trusted only beyond the box, and there with a
// margin of a unit besides.
SvgPixelBox ink_box(const std::optional<RsvgRectangle>& ink, const SvgDrawSpec& s) {
    const SvgPixelBox whole{0, 0, s.width, s.height};
    if (!ink) return whole;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    auto take = [&](double ux0, double uy0, double ux1, double uy1, double margin) {
        for (double x : {ux0, ux1}) {
            for (double y : {uy0, uy1}) {
                double dx = s.xx * x + s.xy * y + s.x0, dy = s.yx * x + s.yy * y + s.y0;
                x0 = std::min(x0, dx - margin), x1 = std::max(x1, dx + margin);
                y0 = std::min(y0, dy - margin), y1 = std::max(y1, dy + margin);
            }
        }
    };
    const SvgViewport& v = s.viewport;
    take(v.x, v.y, v.x + v.width, v.y + v.height, kInkMargin);
    if (ink->width > 0 || ink->height > 0) {
        const double unit = std::max(std::hypot(s.xx, s.yx), std::hypot(s.xy, s.yy));
        take(ink->x, ink->y, ink->x + ink->width, ink->y + ink->height, kInkMargin + unit);
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return whole;
    x0 = std::max(std::floor(x0), 0.0), y0 = std::max(std::floor(y0), 0.0);
    x1 = std::min(std::ceil(x1), double(s.width)), y1 = std::min(std::ceil(y1), double(s.height));
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)};
}


// The draw `s` recorded: the drawing calls onto a recording surface as large as the draw's
// surface, which keeps what they ink within it.
cairo_surface_t* record(RsvgHandle* handle, const SvgDrawSpec& s) {
    cairo_rectangle_t extents{0, 0, double(s.width), double(s.height)};
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    cairo_t* cr = cairo_create(recording);
    cairo_matrix_t m{s.xx, s.yx, s.xy, s.yy, s.x0, s.y0};
    cairo_set_matrix(cr, &m);
    render(handle, cr, s.viewport);
    cairo_destroy(cr);
    return recording;
}

// The whole pixels of a surface of `s` that a recording inks, grown by `margin`.
SvgPixelBox recorded_ink(cairo_surface_t* recording, const SvgDrawSpec& s, double margin) {
    double x, y, w, h;
    cairo_recording_surface_ink_extents(recording, &x, &y, &w, &h);
    if (!(w > 0) || !(h > 0)) return {};
    const double x0 = std::max(std::floor(x - margin), 0.0), y0 = std::max(std::floor(y - margin), 0.0);
    const double x1 = std::min(std::ceil(x + w + margin), double(s.width));
    const double y1 = std::min(std::ceil(y + h + margin), double(s.height));
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)};
}

// A cleared image surface over `pixels`, which hold `box` of the draw's surface.
cairo_surface_t* box_surface(std::uint8_t* pixels, const SvgPixelBox& box) {
    std::memset(pixels, 0, svg_pixel_bytes(box));
    return cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, box.width, box.height, box.width * 4);
}

// Draws the drawing as `s` asks onto `pixels`, which hold `box` of the draw's surface.
void draw_onto(RsvgHandle* handle, const SvgDrawSpec& s, const SvgPixelBox& box, std::uint8_t* pixels) {
    cairo_surface_t* surface = box_surface(pixels, box);
    cairo_t* cr = cairo_create(surface);
    cairo_matrix_t m{s.xx, s.yx, s.xy, s.yy, s.x0 - box.x, s.y0 - box.y};
    cairo_set_matrix(cr, &m);
    render(handle, cr, s.viewport);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

// Plays a recording back onto `pixels`, which hold `box` of its surface.
void replay_onto(cairo_surface_t* recording, const SvgPixelBox& box, std::uint8_t* pixels) {
    cairo_surface_t* surface = box_surface(pixels, box);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_surface(cr, recording, -box.x, -box.y);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

}  // namespace

SvgPixelBox placed_box(const SvgDrawSpec& s) { return ink_box(RsvgRectangle{}, s); }

int svg_judge_cpu_seconds(const std::optional<SvgDrawSpec>& draw) {
    if (!draw) return kSvgJudgeSeconds;
    const SvgPixelBox box = placed_box(*draw);
    const double megapixels = double(box.width) * double(std::max(box.height, 0)) / 1e6;
    return int(std::min<double>(kSvgJudgeMaxSeconds, kSvgJudgeSeconds + std::ceil(kSvgJudgeSecondsPerMegapixel * megapixels)));
}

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
    render(lock.handle(), cr, viewport);
}

struct SvgWorkerDrawings::Entry {
    SvgDigest digest;
    std::uint64_t max_bytes = 0;
    std::size_t bytes = 0;  // of the source
    std::unique_ptr<SvgTree> tree;
    SvgFeatures features;
    // What it inks in user units (nothing: not measured) fitted to the viewport last measured.
    std::optional<SvgViewport> ink_viewport;
    std::optional<RsvgRectangle> ink;
};

SvgWorkerDrawings::SvgWorkerDrawings() = default;

void SvgWorkerDrawings::make_library_messages_fatal() {
    // A critical message or a warning means a library failed a check of its own and carried on
    // regardless, in a state that can spoil what is drawn after: here it ends the child. A font
    // size Pango refuses leaves fonts that later text draws broken; a font whose size on the
    // device FreeType cannot scale to (text stretched more one way than the other beyond 65535
    // px) makes Pango warn that it "failed to create cairo scaled font" and puts the font face,
    // which every thread's text of that font shares, in an error state that the next text drawn
    // with it meets.
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR | G_LOG_LEVEL_WARNING));
}

SvgWorkerDrawings::~SvgWorkerDrawings() = default;

std::size_t SvgWorkerDrawings::shed(const std::function<bool()>& over) {
    std::size_t gone = 0;
    while (entries_.size() > 1 && over()) {
        kept_bytes_ -= entries_.back().bytes;
        entries_.pop_back();
        ++gone;
    }
    return gone;
}

bool SvgWorkerDrawings::has(const std::array<std::uint8_t, 32>& digest, std::uint64_t max_bytes) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.digest.value == digest && e.max_bytes == max_bytes; });
}

SvgPixelBox SvgWorkerDrawings::perform(const SvgJudgeRequest& request, const resources::FontDb* fonts,
                                       const PixelSink& sink) {
    SvgDigest digest{request.digest};
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.digest == digest && e.max_bytes == request.max_bytes; });
    if (it == entries_.end()) {
        base::Result<ParsedSvg> parsed = parse_svg_unjudged(request.bytes, request.max_bytes);
        if (!parsed) return {};  // the library's own refusal: this process meets it too
        Entry e;
        e.digest = digest;
        e.max_bytes = request.max_bytes;
        e.tree = std::move(parsed->tree);
        e.bytes = request.bytes.size();
        e.features = request.features;
        kept_bytes_ += e.bytes;
        entries_.push_front(std::move(e));
        while (entries_.size() > 1 && (entries_.size() > kKeptDrawings || kept_bytes_ > kKeptBytes)) {
            kept_bytes_ -= entries_.back().bytes;
            entries_.pop_back();
        }
    } else if (it != entries_.begin()) {
        entries_.splice(entries_.begin(), entries_, it);
    }
    Entry& e = entries_.front();
    if (!request.draw) return {};
    const SvgDrawSpec& s = *request.draw;
    SvgTree::Lock lock = e.tree->lock();
    if (request.with_fonts && fonts) resources::bind_thread_font_map(*fonts);
    if (s.target == SvgTarget::Pdf) {
        // The same drawing calls as on the page, recorded instead of written out: what the library
        // does is the same, without the cost of a PDF.
        cairo_surface_destroy(record(lock.handle(), s));
        return {};
    }
    auto room = [&](const SvgPixelBox& box) {
        std::uint8_t* pixels = sink(box);
        if (!pixels) std::abort();  // no memory for the draw: it failed
        return pixels;
    };
    // Only the part of the surface the drawing inks is drawn and handed over. A drawing whose box
    // covers the whole surface is drawn over it straight.
    const SvgPixelBox whole{0, 0, s.width, s.height};
    if (covers(s, whole)) {
        draw_onto(lock.handle(), s, whole, room(whole));
        return whole;
    }
    // What a drawing inks beyond its box: as librsvg measures it (once per viewport, a walk of the
    // drawing without its pixels), unless the drawing holds what that measure leaves out (markers,
    // images), or text, which the measure would lay out once more than the draw (and lays out
    // apart from where it is drawn when stretched unevenly); then as a recording of the draw inks
    // it. Layers (group opacity, masks, clip paths, filters, blend modes) reach no further than
    // the drawing's box.
    const bool recorded = e.features.unmeasured || e.features.text;
    if (recorded && !e.features.layers) {
        // Without layers, the recording is played back onto pixels of just what it inks, alike to
        // the pixel: the drawing is laid out once.
        cairo_surface_t* recording = record(lock.handle(), s);
        const SvgPixelBox box = recorded_ink(recording, s, 0);
        if (!box.empty()) replay_onto(recording, box, room(box));
        cairo_surface_destroy(recording);
        return box;
    }
    // Layers are drawn straight, as their pixels follow the surface they are drawn on.
    SvgPixelBox box;
    if (recorded) {
        cairo_surface_t* recording = record(lock.handle(), s);
        box = recorded_ink(recording, s, kInkMargin);
        cairo_surface_destroy(recording);
    } else {
        if (!e.ink_viewport || !same_viewport(*e.ink_viewport, s.viewport)) {
            e.ink = user_ink(lock.handle(), s.viewport);
            e.ink_viewport = s.viewport;
        }
        box = ink_box(e.ink, s);
    }
    if (box.empty()) return box;
    draw_onto(lock.handle(), s, box, room(box));
    return box;
}

}  // namespace renderer_core::image_cache
