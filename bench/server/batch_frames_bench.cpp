// One frame of a batch render split into its stages: evaluation (build_scene), drawing (the
// raster renderer at scale 1) and PNG encoding, each on one thread. The document comes from
// VL_BENCH_DOCUMENT (bench/render_commands.py sets it to its 500-shape document); without it the
// benchmarks are skipped.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/document/animation_def.h"
#include "renderer_core/resources/resources.h"
#include "renderer_raster/png/png_encoder.h"
#include "renderer_raster/render/raster_renderer.h"
#include "base/files.h"

namespace {

using engine::document::AnimationDef;
using renderer_core::scene::Scene;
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

}  // namespace
