#include "renderer_raster/render/frame_pipeline.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/memory_reserve.h"
#include "renderer_raster/render/draw.h"
#include "renderer_raster/render/raster_renderer.h"

namespace renderer_raster::render {

namespace scene = renderer_core::scene;

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

base::Error scene_dimensions_error() { return base::Error("invalid scene dimensions"); }
base::Error target_resolution_error() { return base::Error("invalid target resolution"); }

// round(side × scale), halves away from zero, saturated to u32 (NaN and negatives give 0);
// at least 1.
uint32_t canvas_side(double side, float scale) {
    float v = std::round(float(side) * scale);
    uint32_t n = 0;
    if (v > 4294967040.0f) {
        n = UINT32_MAX;
    } else if (v > 0.0f) {
        n = uint32_t(v);
    }
    return std::max(n, 1u);
}

uint8_t quantise(float v) { return uint8_t(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f)); }

// The background as one premultiplied pixel word.
uint32_t background_word(const scene::Color& fill) {
    scene::Color c = usable_color(fill);
    if (c.a != 1.0f) {
        auto premul = [&](float v) {
            float p = v * c.a;
            return std::isfinite(p) ? std::clamp(p, 0.0f, 1.0f) : 0.0f;
        };
        c = {premul(c.r), premul(c.g), premul(c.b), c.a};
    }
    return pack_word({quantise(c.r), quantise(c.g), quantise(c.b), quantise(c.a)});
}

struct CanvasSize {
    uint32_t width, height;
};

CanvasSize scene_canvas_size(const scene::Scene& s, float scale) {
    return {canvas_side(s.width, scale), canvas_side(s.height, scale)};
}

// Makes `slot` a width × height map with every pixel `word`, reusing the map it holds.
bool fill_slot(std::optional<Pixmap>& slot, uint32_t width, uint32_t height, uint32_t word) {
    if (slot) return slot->reset_filled(width, height, word);
    slot = Pixmap::create_filled(width, height, word);
    return slot.has_value();
}

// The slot's map made the size scene_canvas_size gave, filled with the background, with the
// nodes drawn under the base transform; false when the size is refused.
bool draw_scene(std::optional<Pixmap>& slot, const scene::Scene& s, float scale, CanvasSize size) {
    // Once memory has run out a new frame would only take the memory others need to stop.
    if (base::memory_ran_out()) throw std::bad_alloc();
    if (!fill_slot(slot, size.width, size.height, background_word(s.fill_color))) return false;
    // scale(s) · translate(W/2, H/2) · scale(z) · translate(−cx, −cy)
    float z = float(s.camera.camera_zoom), cx = float(s.camera.camera_x), cy = float(s.camera.camera_y);
    float hw = float(s.width * 0.5), hh = float(s.height * 0.5);
    AffineTransform base{scale * z, 0, 0, scale * z, scale * (hw - cx * z), scale * (hh - cy * z)};
    RasterRenderer::render_children(s.children, *slot, base, 1.0f);
    return true;
}

float fit_scale(const scene::Scene& s, uint32_t target_width, uint32_t target_height) {
    float sx = float(target_width) / float(s.width);
    float sy = float(target_height) / float(s.height);
    return std::fmin(sx, sy);  // a NaN operand yields the other
}

int64_t floor_half(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Copies `src` onto `dst` (opaque black) at a signed offset, clipped to `dst`. Source-over onto
// opaque black keeps the premultiplied colour and makes alpha 255.
void letterbox_copy(const Pixmap& src, Pixmap& dst, int64_t ox, int64_t oy) {
    int64_t x0 = std::max<int64_t>(ox, 0), x1 = std::min<int64_t>(ox + src.width(), dst.width());
    int64_t y0 = std::max<int64_t>(oy, 0), y1 = std::min<int64_t>(oy + src.height(), dst.height());
    if (x0 >= x1 || y0 >= y1) return;
    for (int64_t y = y0; y < y1; ++y) {
        const uint32_t* s = src.row(uint32_t(y - oy)).data() + (x0 - ox);
        uint32_t* d = dst.row(uint32_t(y)).data() + x0;
        for (int64_t x = x0; x < x1; ++x) *d++ = *s++ | kOpaqueBlack;
    }
}

// Writes pixels as 0x00RRGGBB words from `first` on, as many as `out` holds.
void write_words(std::span<const uint32_t> pixels, std::span<uint32_t> out, size_t first) {
    if (first >= out.size()) return;
    size_t n = std::min(pixels.size(), out.size() - first);
    uint32_t* o = out.data() + first;
    for (size_t i = 0; i < n; ++i) o[i] = pixels[i] & 0x00FFFFFFu;
}

}  // namespace

FramePipeline::FramePipeline(png::PngOptions png_options) : encoder_(png_options) {}
FramePipeline::~FramePipeline() = default;
FramePipeline::FramePipeline(FramePipeline&&) noexcept = default;
FramePipeline& FramePipeline::operator=(FramePipeline&&) noexcept = default;

base::Result<PixmapRef> FramePipeline::render(const scene::Scene& s, float scale) {
    last_ = Last::None;
    if (!draw_scene(main_.canvas, s, scale, scene_canvas_size(s, scale))) return scene_dimensions_error();
    last_ = Last::Canvas;
    return PixmapRef(*main_.canvas);
}

base::Result<PixmapRef> FramePipeline::render_fitted(const scene::Scene& s, uint32_t target_width,
                                                     uint32_t target_height) {
    last_ = Last::None;
    VL_TRY(Pixmap * image, fit(main_, s, target_width, target_height));
    last_ = image == &*main_.canvas ? Last::Canvas : Last::Letterbox;
    return PixmapRef(*image);
}

base::Result<Pixmap*> FramePipeline::fit(Slots& slots, const scene::Scene& s, uint32_t target_width,
                                         uint32_t target_height) {
    float scale = fit_scale(s, target_width, target_height);
    CanvasSize size = scene_canvas_size(s, scale);
    if (!Pixmap::size_allowed(size.width, size.height)) return scene_dimensions_error();
    bool exact = size.width == target_width && size.height == target_height;
    // Checked before drawing: a render that does not match an unusable target can only fail.
    if (!exact && !Pixmap::size_allowed(target_width, target_height)) return target_resolution_error();

    if (!draw_scene(slots.canvas, s, scale, size)) return scene_dimensions_error();
    if (exact) return &*slots.canvas;

    if (!fill_slot(slots.letterbox, target_width, target_height, kOpaqueBlack)) return target_resolution_error();
    // A render larger than its target (negative scene sizes) gives a negative offset.
    int64_t ox = floor_half(int64_t(target_width) - int64_t(size.width));
    int64_t oy = floor_half(int64_t(target_height) - int64_t(size.height));
    letterbox_copy(*slots.canvas, *slots.letterbox, ox, oy);
    return &*slots.letterbox;
}

base::Status FramePipeline::render_to_buffer(const scene::Scene& s, uint32_t width, uint32_t height,
                                             std::span<uint32_t> out) {
    last_ = Last::None;
    VL_TRY(const Pixmap* image, fit(main_, s, width, height));
    write_words(image->words(), out, 0);
    return {};
}

base::Status FramePipeline::render_with_strip_to_buffer(const scene::Scene& main_scene,
                                                        const scene::Scene& strip_scene, uint32_t strip_height,
                                                        uint32_t width, uint32_t total_height,
                                                        std::span<uint32_t> out) {
    last_ = Last::None;
    uint32_t main_height = total_height > strip_height ? total_height - strip_height : 0;
    VL_TRY(const Pixmap* main_image, fit(main_, main_scene, width, main_height));
    VL_TRY(const Pixmap* strip_image, fit(strip_, strip_scene, width, strip_height));
    // Both fitted images have exactly their target size and together cover the window, so the
    // words are written straight from them; the window map itself is only checked.
    if (!Pixmap::size_allowed(width, total_height)) return target_resolution_error();
    write_words(main_image->words(), out, 0);
    write_words(strip_image->words(), out, main_image->pixel_count());
    return {};
}

base::Result<std::span<const uint8_t>> FramePipeline::encode_png(const Pixmap& pixmap) {
    if (base::memory_ran_out()) throw std::bad_alloc();
    return encoder_.encode(pixmap);
}

std::optional<Pixmap> FramePipeline::take_pixmap() {
    std::optional<Pixmap>* slot = last_ == Last::Canvas      ? &main_.canvas
                                  : last_ == Last::Letterbox ? &main_.letterbox
                                                             : nullptr;
    last_ = Last::None;
    if (!slot) return std::nullopt;
    std::optional<Pixmap> taken = std::move(*slot);
    slot->reset();
    return taken;
}

}  // namespace renderer_raster::render
