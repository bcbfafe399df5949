// Magnified SVG images (what a camera zoom does): a small SVG with one translucent group,
// magnified 200 times into a 64×64 frame (time and the process's peak resident memory per
// frame), and a plain drawing of 20,000 paths magnified 10 times, 30 frames of a pan.

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "bench_text.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_raster/render/raster_renderer.h"

namespace {

namespace scene = renderer_core::scene;
using renderer_raster::render::RasterRenderer;

std::string zoomed_svg() {
    static const std::string path = [] {
        const char svg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
                           R"(<g style="opacity:0.5"><rect width="40" height="30" fill="red"/>)"
                           R"(<circle cx="20" cy="15" r="10" fill="blue"/></g></svg>)";
        return bench_scenes::bench_file("zoom.svg", svg);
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
    const scene::Scene s = bench_scenes::magnified_image(64, 64, zoomed_svg(), 40, 30, cx, cy, zoom);
    for (auto _ : state) {
        auto pm = RasterRenderer::render_scene(s, 1);
        benchmark::DoNotOptimize(pm->words().data());
    }
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
// The circle's edge, and a camera on the frame centre, below the drawing.
BENCHMARK(BM_ZoomedOpacityGroup)->ArgNames({"cx", "cy"})->Args({10, 15})->Args({32, 32})->Unit(benchmark::kMillisecond);

// A 640×360 drawing of 20,000 small filled and stroked triangles: no group opacity, masks or
// clips.
std::string plain_svg() {
    static const std::string path = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> x(0, 640), y(0, 360), d(-12, 12);
        std::uniform_int_distribution<int> c(0, 255);
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360">)";
        for (int i = 0; i < 20000; ++i) {
            double px = x(rng), py = y(rng);
            svg += fmt::format(R"(<path d="M{:.2f} {:.2f}l{:.2f} {:.2f}l{:.2f} {:.2f}z" fill="#{:02x}{:02x}{:02x}" )"
                               R"(stroke="#000" stroke-width="0.5"/>)",
                               px, py, d(rng), d(rng), d(rng), d(rng), c(rng), c(rng), c(rng));
        }
        svg += "</svg>";
        return bench_scenes::bench_file("plain.svg", svg);
    }();
    return path;
}

// One batch: the image cache cleared, then 30 frames of 640×360 showing the drawing magnified
// 10 times, the camera panning 4 drawing units a frame across its middle.
void BM_MagnifiedPlainSvg(benchmark::State& state) {
    bench_scenes::init_resources();
    const double zoom = 10;
    for (auto _ : state) {
        renderer_core::image_cache::clear_image_cache();
        for (int frame = 0; frame < 30; ++frame) {
            const double cx = 260 + 4 * frame, cy = 180;
            const scene::Scene s = bench_scenes::magnified_image(640, 360, plain_svg(), 640, 360, cx, cy, zoom);
            auto pm = RasterRenderer::render_scene(s, 1);
            benchmark::DoNotOptimize(pm->words().data());
        }
    }
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_MagnifiedPlainSvg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
