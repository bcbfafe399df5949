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
        auto p = std::filesystem::temp_directory_path() /
                 ("velloran-svg-text-bench-" + std::to_string(getpid()) + ".svg");
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(svg, 1, sizeof(svg) - 1, f);
        std::fclose(f);
        return p.string();
    }();
    return path;
}

// The frame shows the drawing's point (150, 50) at its centre, magnified `zoom` times.
void BM_SvgTextFrame(benchmark::State& state) {
    bench_scenes::init_resources();
    const double zoom = double(state.range(0));
    scene::Scene s;
    s.width = 300;
    s.height = 100;
    s.fill_color = {1, 1, 1, 1};
    s.camera = {1, 150, 50};
    scene::Image img;
    img.node_box.x = 150 - 150 * zoom;
    img.node_box.y = 50 - 50 * zoom;
    img.node_box.width = 300 * zoom;
    img.node_box.height = 100 * zoom;
    img.path = scene::make_text(text_svg());
    s.children.push_back(scene::Node{0, std::move(img)});
    for (auto _ : state) {
        auto pm = RasterRenderer::render_scene(s, 1);
        benchmark::DoNotOptimize(pm->words().data());
    }
}
BENCHMARK(BM_SvgTextFrame)->ArgName("zoom")->Arg(1)->Arg(40)->Arg(300)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
