// PDF documents of full-HD pages: pages per second and bytes per page for a shapes page and a
// text-heavy page, and the peak memory of a 500-page document.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <vector>

#include "renderer_pdf/pdf_renderer.h"
#include "renderer_raster/bench_scenes.h"
#include "renderer_raster/bench_text.h"

namespace {

namespace scene = renderer_core::scene;

// Renders `pages` copies of a scene per iteration; counts pages and bytes per page.
void run_document(benchmark::State& state, const scene::Scene& page, int pages) {
    std::vector<const scene::Scene*> doc(size_t(pages), &page);
    size_t bytes = 0;
    for (auto _ : state) {
        auto pdf = renderer_pdf::render_to_pdf(std::span<const scene::Scene* const>(doc));
        if (!pdf) {
            state.SkipWithError(pdf.error().message.c_str());
            return;
        }
        bytes = pdf->size();
        benchmark::DoNotOptimize(pdf->data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pages);  // pages per second
    state.counters["bytes_per_page"] = double(bytes) / pages;
}

void BM_ShapesPages(benchmark::State& state) {
    const scene::Scene page = bench_scenes::shapes_scene(0);
    run_document(state, page, int(state.range(0)));
}
BENCHMARK(BM_ShapesPages)->ArgName("pages")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_TextPages(benchmark::State& state) {
    bench_scenes::init_resources();
    const scene::Scene page = bench_scenes::text_scene(state.range(0) != 0);
    auto warm = renderer_pdf::render_to_pdf(std::span<const scene::Scene>(&page, 1));  // lines into the cache
    benchmark::DoNotOptimize(warm);
    run_document(state, page, int(state.range(1)));
}
BENCHMARK(BM_TextPages)
    ->ArgNames({"highlighted", "pages"})
    ->Args({0, 1})
    ->Args({0, 10})
    ->Args({1, 10})
    ->Unit(benchmark::kMillisecond);

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// 500 distinct shapes pages (an animation's frames, all held by the caller as the batch does).
// The peak is the process's high-water mark: run this benchmark on its own for a clean figure
// (--benchmark_filter=BM_FiveHundredPages).
void BM_FiveHundredPages(benchmark::State& state) {
    std::vector<scene::Scene> frames;
    frames.reserve(500);
    for (int i = 0; i < 500; ++i) frames.push_back(bench_scenes::shapes_scene(i));
    long before = peak_rss_kib();
    size_t bytes = 0;
    for (auto _ : state) {
        auto pdf = renderer_pdf::render_to_pdf(std::span<const scene::Scene>(frames));
        bytes = pdf ? pdf->size() : 0;
    }
    state.counters["scenes_MiB"] = double(before) / 1024;
    state.counters["peak_MiB"] = double(peak_rss_kib()) / 1024;
    state.counters["pdf_MiB"] = double(bytes) / (1024 * 1024);
    state.SetItemsProcessed(int64_t(state.iterations()) * 500);
}
BENCHMARK(BM_FiveHundredPages)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
