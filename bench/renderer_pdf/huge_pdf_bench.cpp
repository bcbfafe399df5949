// One-page PDFs with geometry far beyond cairo's coordinate range: time per page, whether the
// document failed, and the process's peak memory (run one case per process to read it per case).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "renderer_pdf/pdf_renderer.h"
#include "renderer_raster/bench_huge.h"

namespace {

namespace scene = renderer_core::scene;

void run_pages(benchmark::State& state, const scene::Scene& page) {
    int64_t failed = 0;
    for (auto _ : state) {
        try {
            auto pdf = renderer_pdf::render_to_pdf(std::span<const scene::Scene>(&page, 1));
            if (!pdf) ++failed;
            benchmark::DoNotOptimize(pdf);
        } catch (const std::bad_alloc&) {
            ++failed;  // the frame is lost as the batch loses it
        }
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["failed_pages"] = double(failed);
    state.counters["peak_rss_mib"] = double(u.ru_maxrss) / 1024.0;
}

void BM_HugeWideTextPage(benchmark::State& state) { run_pages(state, bench_scenes::wide_text_scene()); }
BENCHMARK(BM_HugeWideTextPage)->Unit(benchmark::kMillisecond);

void BM_HugeTallTextPage(benchmark::State& state) { run_pages(state, bench_scenes::tall_text_scene()); }
BENCHMARK(BM_HugeTallTextPage)->Unit(benchmark::kMillisecond);

void BM_HugeImagePage(benchmark::State& state) { run_pages(state, bench_scenes::wide_image_scene()); }
BENCHMARK(BM_HugeImagePage)->Unit(benchmark::kMillisecond);

}  // namespace
