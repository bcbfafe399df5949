// A small SVG with one translucent group, magnified 200 times into a 64×64 frame (what a
// camera zoom of 200 does): time and the process's peak resident memory per frame.

#include <sys/resource.h>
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

std::string zoomed_svg() {
    static const std::string path = [] {
        const char svg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
                           R"(<g style="opacity:0.5"><rect width="40" height="30" fill="red"/>)"
                           R"(<circle cx="20" cy="15" r="10" fill="blue"/></g></svg>)";
        auto p = std::filesystem::temp_directory_path() / ("velloran-zoom-bench-" + std::to_string(getpid()) + ".svg");
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(svg, 1, sizeof(svg) - 1, f);
        std::fclose(f);
        return p.string();
    }();
    return path;
}

double peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// The frame shows the drawing's point (cx, cy) at its centre, 200 times magnified.
void BM_ZoomedOpacityGroup(benchmark::State& state) {
    bench_scenes::init_resources();
    const double zoom = 200, cx = double(state.range(0)), cy = double(state.range(1));
    scene::Scene s;
    s.width = 64;
    s.height = 64;
    s.fill_color = {1, 1, 1, 1};
    s.camera = {1, 32, 32};
    scene::Image img;
    img.node_box.x = 32 - cx * zoom;
    img.node_box.y = 32 - cy * zoom;
    img.node_box.width = 40 * zoom;
    img.node_box.height = 30 * zoom;
    img.path = scene::make_text(zoomed_svg());
    s.children.push_back(scene::Node{0, std::move(img)});
    for (auto _ : state) {
        auto pm = RasterRenderer::render_scene(s, 1);
        benchmark::DoNotOptimize(pm->words().data());
    }
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
// The circle's edge, and the camera of the issue's scene (the frame centre, below the drawing).
BENCHMARK(BM_ZoomedOpacityGroup)->ArgNames({"cx", "cy"})->Args({10, 15})->Args({32, 32})->Unit(benchmark::kMillisecond);

}  // namespace
