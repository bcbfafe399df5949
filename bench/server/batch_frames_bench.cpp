// One frame of a batch render split into its stages: evaluation (build_scene), drawing (the
// raster renderer at scale 1) and PNG encoding, each on one thread. Then the floor the frame
// pipeline is measured against: the same frames drawn by cairo directly and encoded by a warm
// encoder; the whole pipeline in process; and plain cairo with libspng at level 1 (the usual
// reference renderer), on 1 and 8 threads. The document comes from VL_BENCH_DOCUMENT
// (bench/render_commands.py and bench/frame_throughput.py set it); without it the benchmarks are
// skipped.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <spng.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/document/animation_def.h"
#include "renderer_core/resources/resources.h"
#include "renderer_raster/png/png_encoder.h"
#include "renderer_raster/bench_scenes.h"
#include "renderer_raster/render/frame_pipeline.h"
#include "renderer_raster/render/raster_renderer.h"
#include "base/files.h"

namespace {

using engine::document::AnimationDef;
using renderer_core::scene::Scene;
using renderer_raster::render::FramePipeline;
using renderer_raster::render::Pixmap;
using renderer_raster::render::RasterRenderer;

// The document, loaded once; nullptr (with the reason in `why`) when it cannot be.
std::shared_ptr<const AnimationDef> document(std::string& why) {
    static std::string failure;
    static std::shared_ptr<const AnimationDef> anim = []() -> std::shared_ptr<const AnimationDef> {
        const char* path = std::getenv("VL_BENCH_DOCUMENT");
        if (!path) {
            failure = "VL_BENCH_DOCUMENT is not set";
            return nullptr;
        }
        renderer_core::Resources::init();
        auto text = base::read_text_file(path);
        if (!text.ok()) {
            failure = text.error().message;
            return nullptr;
        }
        auto loaded = AnimationDef::from_json(text.value());
        if (!loaded.ok()) {
            failure = loaded.error().message;
            return nullptr;
        }
        return loaded.value();
    }();
    why = failure;
    return anim;
}

// The frames the batch would render, cycled through by the iterations.
struct Frames {
    std::shared_ptr<const AnimationDef> anim;
    uint32_t total = 0;
    uint32_t next = 0;
    uint32_t take() { return next++ % total; }
};

bool setup(benchmark::State& state, Frames& frames) {
    std::string why;
    frames.anim = document(why);
    if (!frames.anim) {
        state.SkipWithError(why.c_str());
        return false;
    }
    frames.total = frames.anim->frame_count(std::nullopt);
    return true;
}

Scene build(Frames& frames) {
    auto scene = frames.anim->build_scene(frames.take(), std::nullopt);
    if (!scene.ok()) std::abort();
    return std::move(scene).value();
}

void BM_FrameEvaluate(benchmark::State& state) {
    Frames frames;
    if (!setup(state, frames)) return;
    for (auto _ : state) benchmark::DoNotOptimize(build(frames));
}
BENCHMARK(BM_FrameEvaluate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameDraw(benchmark::State& state) {
    Frames frames;
    if (!setup(state, frames)) return;
    std::vector<Scene> scenes;
    for (uint32_t i = 0; i < std::min<uint32_t>(frames.total, 24); ++i) scenes.push_back(build(frames));
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(RasterRenderer::render_scene(scenes[i++ % scenes.size()], 1.0f));
}
BENCHMARK(BM_FrameDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameEncodePng(benchmark::State& state) {
    Frames frames;
    if (!setup(state, frames)) return;
    std::vector<Pixmap> pixmaps;
    for (uint32_t i = 0; i < std::min<uint32_t>(frames.total, 8); ++i)
        pixmaps.push_back(std::move(RasterRenderer::render_scene(build(frames), 1.0f)).value());
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(renderer_raster::png::encode_png(pixmaps[i++ % pixmaps.size()]));
}
BENCHMARK(BM_FrameEncodePng)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the floor: cairo drawing and a warm encoder ----------------------------------------

// A frame for the direct baseline: its scene and its text nodes, which cairo alone cannot draw
// (they go through the renderer's text drawing, as in the batch).
struct DirectFrame {
    Scene scene;
    std::vector<renderer_core::scene::Node> text;
};

// Up to `count` frames spread evenly over the document.
std::vector<DirectFrame> sample_frames(Frames& frames, uint32_t count) {
    count = std::min(count, frames.total);
    std::vector<DirectFrame> out;
    for (uint32_t i = 0; i < count; ++i) {
        frames.next = uint32_t(uint64_t(i) * frames.total / count);
        DirectFrame f{build(frames), {}};
        for (const auto& node : f.scene.children) {
            if (std::holds_alternative<renderer_core::scene::Text>(node.content)) f.text.push_back(node);
        }
        out.push_back(std::move(f));
    }
    return out;
}

// Draws the frame into `pm` (of the scene's size) with plain cairo calls, text with the renderer.
void draw_direct(const DirectFrame& f, Pixmap& pm) {
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pm.words().data()), CAIRO_FORMAT_ARGB32, int(pm.width()), int(pm.height()),
        int(pm.width()) * 4);
    cairo_t* cr = cairo_create(surface);
    bench_scenes::draw_shapes_direct(cr, f.scene);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    RasterRenderer::render_children(f.text, pm, {}, 1.0f);
}

Pixmap frame_pixmap(const Scene& s) { return *Pixmap::create(uint32_t(s.width), uint32_t(s.height)); }

// The share of pixels the direct drawing gets within 2 levels per channel of the renderer's:
// how closely the baseline does the renderer's work.
double same_pixels(const DirectFrame& f) {
    Pixmap direct = frame_pixmap(f.scene);
    draw_direct(f, direct);
    Pixmap rendered = std::move(RasterRenderer::render_scene(f.scene, 1.0f)).value();
    size_t same = 0;
    for (size_t i = 0; i < direct.pixel_count(); ++i) {
        auto a = renderer_raster::render::unpack_word(direct.words()[i]);
        auto b = renderer_raster::render::unpack_word(rendered.words()[i]);
        auto near = [](uint8_t x, uint8_t y) { return std::abs(int(x) - int(y)) <= 2; };
        same += near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b) && near(a.a, b.a);
    }
    return double(same) / double(direct.pixel_count());
}

void BM_FrameDrawCairoDirect(benchmark::State& state) {
    Frames frames;
    if (!setup(state, frames)) return;
    const auto sample = sample_frames(frames, 48);
    Pixmap pm = frame_pixmap(sample[0].scene);
    size_t i = 0;
    for (auto _ : state) {
        draw_direct(sample[i++ % sample.size()], pm);
        benchmark::DoNotOptimize(pm.words().data());
    }
    state.counters["same_px"] = same_pixels(sample[0]);
}
BENCHMARK(BM_FrameDrawCairoDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

cairo_status_t append_bytes(void* closure, const unsigned char*, unsigned int length) {
    auto* out = static_cast<size_t*>(closure);
    *out += length;
    return CAIRO_STATUS_SUCCESS;
}

// The size of cairo's PNG of the map: libpng at its default compression, the size reference.
size_t libpng_size(const Pixmap& pm) {
    size_t bytes = 0;
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pm.words().data())), CAIRO_FORMAT_ARGB32,
        int(pm.width()), int(pm.height()), int(pm.width()) * 4);
    cairo_surface_write_to_png_stream(s, append_bytes, &bytes);
    cairo_surface_destroy(s);
    return bytes;
}

// The encoder of a warm pipeline (no allocation, no page faults) at a deflate level and row
// filter; "vs_libpng" is the size against libpng's default.
void BM_FrameEncodeWarm(benchmark::State& state) {
    Frames frames;
    if (!setup(state, frames)) return;
    std::vector<Pixmap> pixmaps;
    size_t reference = 0;
    for (const DirectFrame& f : sample_frames(frames, 8)) {
        pixmaps.push_back(frame_pixmap(f.scene));
        draw_direct(f, pixmaps.back());
        reference += libpng_size(pixmaps.back());
    }
    FramePipeline pipeline({int(state.range(0)), renderer_raster::png::RowFilter(state.range(1))});
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        auto png = pipeline.encode_png(pixmaps[i++ % pixmaps.size()]);
        bytes += png->size();
    }
    // Whole rounds over the frames, so the size compares like with like.
    bytes = 0;
    for (const Pixmap& pm : pixmaps) bytes += pipeline.encode_png(pm)->size();
    state.counters["MB"] = double(bytes) / 1e6 / double(pixmaps.size());
    state.counters["vs_libpng"] = double(bytes) / double(reference);
}
BENCHMARK(BM_FrameEncodeWarm)
    ->ArgNames({"level", "filter"})
    ->Args({1, 0})
    ->Args({1, 2})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A batch worker's whole frame without the file: evaluate, draw and encode in its pipeline.
void BM_FramePipeline(benchmark::State& state) {
    Frames frames;
    if (!setup(state, frames)) return;
    frames.next = uint32_t(state.thread_index()) * 7;
    FramePipeline pipeline;
    for (auto _ : state) {
        Scene scene = build(frames);
        auto pm = pipeline.render(scene, 1.0f);
        benchmark::DoNotOptimize(pipeline.encode_png(*pm));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FramePipeline)->Threads(1)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference renderer: plain cairo drawing and libspng at level 1, each thread with its own
// warm pixel map and row buffer.
void BM_FrameCairoSpng(benchmark::State& state) {
    Frames frames;
    if (!setup(state, frames)) return;
    const auto sample = sample_frames(frames, 24);
    Pixmap pm = frame_pixmap(sample[0].scene);
    std::vector<uint8_t> rgba(pm.pixel_count() * 4);
    size_t i = size_t(state.thread_index()) * 3;
    for (auto _ : state) {
        draw_direct(sample[i++ % sample.size()], pm);
        for (uint32_t y = 0; y < pm.height(); ++y) {
            renderer_raster::png::unpremultiply_row(pm.row(y).data(), pm.width(), &rgba[size_t(y) * pm.width() * 4]);
        }
        spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
        spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
        spng_set_option(enc, SPNG_IMG_COMPRESSION_LEVEL, 1);
        spng_ihdr ihdr{pm.width(), pm.height(), 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
        spng_set_ihdr(enc, &ihdr);
        spng_encode_image(enc, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        size_t size = 0;
        int err = 0;
        void* buf = spng_get_png_buffer(enc, &size, &err);
        benchmark::DoNotOptimize(buf);
        std::free(buf);
        spng_ctx_free(enc);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameCairoSpng)->Threads(1)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
