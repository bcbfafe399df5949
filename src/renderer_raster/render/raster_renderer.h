#pragma once
// Rendering scene trees into pixel maps and window buffers.
//
// Every call is self-contained and may run on any number of threads at once; nothing is kept
// between calls and nothing is logged. Node drawing never fails: what cannot be drawn is
// skipped. Only the sizes of the pixel maps produce errors. The program renders through a
// FramePipeline (frame_pipeline.h), which keeps its memory between frames; these one-shot calls
// remain because the tests and benchmarks need them, the pipeline's tests as the reference its
// output must equal.

#include <cstdint>
#include <span>

#include "base/result.h"
#include "renderer_core/scene/scene.h"
#include "renderer_core/transform/affine_transform.h"
#include "renderer_raster/render/pixmap.h"
#include "renderer_raster/render/text_walk.h"

namespace renderer_raster::render {

using renderer_core::transform::AffineTransform;

struct RasterRenderer {
    // The scene drawn into a new pixel map of round(width × scale) × round(height × scale)
    // pixels (halves away from zero; NaN, negative and zero sides become 1), filled with the
    // background and drawn with the scene camera's point at the canvas centre.
    // Fails with "invalid scene dimensions" when the map would exceed 32767 pixels a side or
    // 2^28 pixels.
    static base::Result<Pixmap> render_scene(const renderer_core::scene::Scene& scene, float scale);

    // Draws sibling nodes into `pixmap` in z order under the transform `t` with the inherited
    // opacity.
    static void render_children(std::span<const renderer_core::scene::Node> nodes, Pixmap& pixmap,
                                const AffineTransform& t, float opacity);

    // Draws the laid-out lines of a text node (one per top-level child) into `pixmap` under the
    // text transform `t` (node transform · fit offset · fit scale (kx, ky)): the first
    // floor(reveal × glyph count) glyphs (the 32-bit reveal widened, then multiplied) filled
    // and stroked with their span's style (syntax colours for spans with an inherited fill when
    // highlighting is given), lines stacked by their heights, then each line's underline and
    // strike-through bars.
    static void render_text_lines(const std::vector<renderer_core::scene::TextChild>& children,
                                  std::span<const renderer_core::glyph_cache::SharedLine> lines, Pixmap& pixmap,
                                  const AffineTransform& t, float opacity, float kx, float ky, float reveal,
                                  const std::optional<Highlighting>& highlighting);
};

// The scene scaled by min(target width / width, target height / height) and centred on opaque
// black: a map of exactly the target size. Fails with "invalid scene dimensions" (see
// render_scene) or "invalid target resolution" (a zero side, or a target beyond the size limit).
base::Result<Pixmap> render_scene_fitted(const renderer_core::scene::Scene& scene, uint32_t target_width,
                                         uint32_t target_height);

// The fitted scene written into `out` as 0x00RRGGBB words (premultiplied channels, i.e. over
// black), row by row, as many as both the image and `out` hold. On failure `out` is untouched.
base::Status render_scene_to_buffer(const renderer_core::scene::Scene& scene, uint32_t width, uint32_t height,
                                    std::span<uint32_t> out);

// The main scene fitted into the top width × (total height − strip height) rows and the strip
// scene into the bottom strip-height rows, written as render_scene_to_buffer does. Fails with
// "invalid target resolution" also when the strip is 0 rows or not shorter than the window.
base::Status render_scene_with_strip_to_buffer(const renderer_core::scene::Scene& main_scene,
                                               const renderer_core::scene::Scene& strip_scene, uint32_t strip_height,
                                               uint32_t width, uint32_t total_height, std::span<uint32_t> out);

}  // namespace renderer_raster::render
