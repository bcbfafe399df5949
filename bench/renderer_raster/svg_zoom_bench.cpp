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
        auto p = std::filesystem::temp_directory_path() / ("velloran-plain-bench-" + std::to_string(getpid()) + ".svg");
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(svg.data(), 1, svg.size(), f);
        std::fclose(f);
        return p.string();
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
            scene::Scene s;
            s.width = 640;
            s.height = 360;
            s.fill_color = {1, 1, 1, 1};
            s.camera = {1, 320, 180};
            const double cx = 260 + 4 * frame, cy = 180;
            scene::Image img;
            img.node_box.x = 320 - cx * zoom;
            img.node_box.y = 180 - cy * zoom;
            img.node_box.width = 640 * zoom;
            img.node_box.height = 360 * zoom;
            img.path = scene::make_text(plain_svg());
            s.children.push_back(scene::Node{0, std::move(img)});
            auto pm = RasterRenderer::render_scene(s, 1);
            benchmark::DoNotOptimize(pm->words().data());
        }
    }
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_MagnifiedPlainSvg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
