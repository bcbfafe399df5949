// A judge's child's drawings: parsed once and kept, and drawn onto just the part of the draw's
// surface they ink.
#include "renderer_core/image_cache/svg_worker_drawings.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/image_cache/svg_surface.h"
#include "renderer_core/image_cache/svg_verdict_cache.h"
#include "renderer_core/resources/font_db.h"

namespace renderer_core::image_cache {
namespace {

// Drawings a child keeps parsed (the most recently drawn), as many as a few slides of icons
// show, and together parsed from at most so many bytes.
constexpr std::size_t kKeptDrawings = 512;
constexpr std::size_t kKeptBytes = std::size_t(64) << 20;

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

// The draw `s` recorded: the drawing calls onto a recording surface as large as the draw's
// surface, which keeps what they ink within it.
cairo_surface_t* record(RsvgHandle* handle, const SvgDrawSpec& s) {
    cairo_rectangle_t extents{0, 0, double(s.width), double(s.height)};
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    cairo_t* cr = cairo_create(recording);
    cairo_matrix_t m{s.xx, s.yx, s.xy, s.yy, s.x0, s.y0};
    cairo_set_matrix(cr, &m);
    render_svg(handle, cr, s.viewport);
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
    render_svg(handle, cr, s.viewport);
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
