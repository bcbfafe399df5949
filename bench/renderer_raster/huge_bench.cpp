// Frames with geometry far beyond cairo's coordinate range: time per frame, whether the frame
// failed, and the process's peak memory (run one case per process to read it per case).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "bench_huge.h"
#include "renderer_raster/render/raster_renderer.h"

namespace {

namespace scene = renderer_core::scene;
using renderer_raster::render::RasterRenderer;

void run_frames(benchmark::State& state, const scene::Scene& s) {
    int64_t failed = 0;
    for (auto _ : state) {
        try {
            auto pm = RasterRenderer::render_scene(s, 1);
            if (!pm) ++failed;
            benchmark::DoNotOptimize(pm);
        } catch (const std::bad_alloc&) {
            ++failed;  // the frame is lost as the batch loses it
        }
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["failed_frames"] = double(failed);
    state.counters["peak_rss_mib"] = double(u.ru_maxrss) / 1024.0;
}

void BM_HugeWideTextFrame(benchmark::State& state) { run_frames(state, bench_scenes::wide_text_scene()); }
BENCHMARK(BM_HugeWideTextFrame)->Unit(benchmark::kMillisecond);

void BM_HugeTallTextFrame(benchmark::State& state) { run_frames(state, bench_scenes::tall_text_scene()); }
BENCHMARK(BM_HugeTallTextFrame)->Unit(benchmark::kMillisecond);

void BM_HugeImageFrame(benchmark::State& state) { run_frames(state, bench_scenes::wide_image_scene()); }
BENCHMARK(BM_HugeImageFrame)->Unit(benchmark::kMillisecond);

}  // namespace
