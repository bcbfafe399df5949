#pragma once
// A worker's frame pipeline: scenes drawn into pixel maps and encoded as PNG files in memory the
// pipeline keeps from frame to frame. Once it has seen the largest frame of a run it allocates
// nothing per frame: clearing a map is one fill, and the encoder reuses its row buffer,
// compressor and output. The pixels and PNG bytes are those of RasterRenderer::render_scene,
// render_scene_fitted, the buffer operations and png::encode_png: one-shot functions that
// nothing but the tests and benchmarks call, kept as the reference the tests hold this to.
//
// One pipeline per thread: a pipeline is not for use by two threads at once, but any number of
// pipelines may render at the same time. Results handed out point into the pipeline and stay
// valid until the next call of the same kind (any render, or an encode) or its destruction.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/result.h"
#include "renderer_core/scene/scene.h"
#include "renderer_raster/png/png_encoder.h"
#include "renderer_raster/render/pixmap.h"

namespace renderer_raster::render {

// A pixel map owned by a pipeline.
using PixmapRef = std::reference_wrapper<const Pixmap>;

class FramePipeline {
public:
    explicit FramePipeline(png::PngOptions png_options = {});
    ~FramePipeline();
    FramePipeline(FramePipeline&&) noexcept;
    FramePipeline& operator=(FramePipeline&&) noexcept;

    // The scene drawn as RasterRenderer::render_scene draws it, into the pipeline's map. Fails
    // with "invalid scene dimensions" as render_scene does (also when memory runs out).
    base::Result<PixmapRef> render(const renderer_core::scene::Scene& scene, float scale);

    // The scene fitted and letterboxed into exactly target width × target height, as
    // render_scene_fitted does. Fails with "invalid scene dimensions" or "invalid target
    // resolution" as render_scene_fitted does.
    base::Result<PixmapRef> render_fitted(const renderer_core::scene::Scene& scene, uint32_t target_width,
                                          uint32_t target_height);

    // render_scene_to_buffer and render_scene_with_strip_to_buffer on the pipeline's maps: the
    // same words and failures; on failure `out` is untouched.
    base::Status render_to_buffer(const renderer_core::scene::Scene& scene, uint32_t width, uint32_t height,
                                  std::span<uint32_t> out);
    base::Status render_with_strip_to_buffer(const renderer_core::scene::Scene& main_scene,
                                             const renderer_core::scene::Scene& strip_scene, uint32_t strip_height,
                                             uint32_t width, uint32_t total_height, std::span<uint32_t> out);

    // The PNG file of `pixmap` (any map, usually the last render) in the pipeline's buffer,
    // byte for byte what png::encode_png gives with the pipeline's options. Fails with the
    // encoder's message ("PNG encoding failed: …").
    base::Result<std::span<const uint8_t>> encode_png(const Pixmap& pixmap);

    // Moves the map the last successful render or render_fitted returned out of the pipeline,
    // which makes a new one next time; none when there is no such map (a failure or a buffer
    // operation came after it, or it was taken already).
    std::optional<Pixmap> take_pixmap();

private:
    // The maps one fitted scene needs: the scene's own canvas and, when the canvas does not
    // match the target, the letterboxed target.
    struct Slots {
        std::optional<Pixmap> canvas;
        std::optional<Pixmap> letterbox;
    };

    base::Result<Pixmap*> fit(Slots& slots, const renderer_core::scene::Scene& scene, uint32_t target_width,
                              uint32_t target_height);

    // Which map of main_ holds the result of the last render, if any.
    enum class Last : uint8_t { None, Canvas, Letterbox };

    Slots main_;   // renders and fitted renders
    Slots strip_;  // the notes strip of render_with_strip_to_buffer
    Last last_ = Last::None;
    png::PngEncoder encoder_;
};

}  // namespace renderer_raster::render
