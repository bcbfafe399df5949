// An SVG with text drawn into a 300×100 frame, whole and magnified: the cost of SVG text per frame
// when nothing fails (its fonts stay cached between frames), and at magnifications where Pango
// measures the text's font beyond the sizes FreeType takes.

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_text.h"
#include "renderer_raster/render/raster_renderer.h"

namespace {

namespace scene = renderer_core::scene;
using renderer_raster::render::RasterRenderer;

// 300 × 100: a green and a blue square, each after a line of text.
std::string text_svg() {
    static const std::string path = [] {
        const char svg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="100">)"
                           R"(<text x="10" y="30" font-size="20">Label one</text>)"
                           R"(<rect x="100" width="100" height="100" fill="#00a000"/>)"
                           R"(<text x="10" y="80" font-size="16">Label two</text>)"
                           R"(<rect x="200" width="100" height="100" fill="#0000ff"/></svg>)";
        return bench_scenes::bench_file("svg-text.svg", svg);
    }();
    return path;
}

// The frame shows the drawing's point (150, 50) at its centre, magnified `zoom` times.
void BM_SvgTextFrame(benchmark::State& state) {
    bench_scenes::init_resources();
    const double zoom = double(state.range(0));
    const scene::Scene s = bench_scenes::magnified_image(300, 100, text_svg(), 300, 100, 150, 50, zoom);
    for (auto _ : state) {
        auto pm = RasterRenderer::render_scene(s, 1);
        benchmark::DoNotOptimize(pm->words().data());
    }
}
BENCHMARK(BM_SvgTextFrame)->ArgName("zoom")->Arg(1)->Arg(40)->Arg(300)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
