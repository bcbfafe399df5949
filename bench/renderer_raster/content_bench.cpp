// Drawing full-HD frames of text, images and SVG icons.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_scenes.h"
#include "bench_text.h"
#include "renderer_raster/png/png_encoder.h"
#include "renderer_raster/render/raster_renderer.h"

namespace {

namespace scene = renderer_core::scene;
using renderer_raster::render::Pixmap;
using renderer_raster::render::RasterRenderer;
using bench_scenes::init_resources;
using bench_scenes::text_scene;

// A full-HD photo-like image (smooth gradients and a pattern), written once as PNG.
std::string full_hd_png() {
    // The static is filled by the first call, so the pixels are drawn, encoded and written once
    // per process and later calls just return the path.
    static const std::string path = [] {
        Pixmap pm = *Pixmap::create(1920, 1080);
        for (uint32_t y = 0; y < 1080; ++y) {
            for (uint32_t x = 0; x < 1920; ++x) {
                // Red climbs from 0 to 255 across the width and green down the height: x = 1919
                // gives 1919 * 255 / 1919 = 255. Blue alternates between 64 and 192 in 40-pixel
                // squares: (0, 0) gives 64, (40, 0) gives 192.
                uint32_t r = x * 255 / 1919, g = y * 255 / 1079, b = ((x / 40 + y / 40) % 2) * 128 + 64;
                // Alpha is fixed at 255, so the premultiplied and straight colour values are the
                // same and the channels can be packed as they are.
                pm.row(y)[x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        }
        auto png = renderer_raster::png::encode_png(pm);
        // The length is passed explicitly because PNG data holds zero bytes. The view is only
        // borrowed, and the file is written before png goes out of scope.
        return bench_scenes::bench_file("photo.png",
                                        std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    }();
    return path;
}

// Writes the icon on the first call and returns the same path afterwards. The drawing mixes a
// gradient fill, round-capped strokes and a translucent rectangle, so a render covers more than
// flat fills.
std::string icon_svg() {
    static const std::string path = [] {
        const char svg[] = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#3b82f6"/><stop offset="1" stop-color="#9333ea"/></linearGradient></defs>
  <circle cx="32" cy="32" r="28" fill="url(#g)" stroke="#1e293b" stroke-width="3"/>
  <path d="M20 34 L28 42 L45 22" fill="none" stroke="#fff" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>
  <rect x="8" y="50" width="48" height="6" rx="3" fill="#f59e0b" opacity="0.8"/>
</svg>)svg";
        return bench_scenes::bench_file("icon.svg", svg);
    }();
    return path;
}

void BM_DrawText(benchmark::State& state) {
    init_resources();
    // The scene is built once, ahead of the loop, so its construction stays out of the measured
    // time.
    const auto s = text_scene(state.range(0) != 0);
    (void)RasterRenderer::render_scene(s, 1);  // lays the lines out into the cache
    for (auto _ : state) {
        auto pm = RasterRenderer::render_scene(s, 1);
        benchmark::DoNotOptimize(pm->words().data());
    }
}
BENCHMARK(BM_DrawText)->ArgName("highlighted")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Four full-HD images, each covering the frame (scaled down into a quadrant would hide the cost).
void BM_DrawImages(benchmark::State& state) {
    init_resources();
    scene::Scene s = bench_scenes::empty_scene();
    // All four nodes name the same file and are shifted 10 pixels each, so the last starts at x =
    // 30 and its right-hand 30 columns fall outside the 1920-pixel frame.
    for (int i = 0; i < 4; ++i) {
        scene::Image img;
        img.node_box.width = 1920;
        img.node_box.height = 1080;
        img.node_box.x = i * 10;
        // Dividing by 100.0 keeps the fraction: 50 becomes 0.5, where integer division would give
        // 0 and hide the images.
        img.alpha = state.range(0) / 100.0;
        img.path = scene::make_text(full_hd_png());
        s.children.push_back(scene::Node{0, std::move(img)});
    }
    (void)RasterRenderer::render_scene(s, 1);  // loads the image into the cache
    for (auto _ : state) {
        auto pm = RasterRenderer::render_scene(s, 1);
        benchmark::DoNotOptimize(pm->words().data());
    }
}
BENCHMARK(BM_DrawImages)->ArgName("alpha_percent")->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_DrawSvgIcons(benchmark::State& state) {
    init_resources();
    scene::Scene s = bench_scenes::empty_scene();
    for (int i = 0; i < 10; ++i) {
        scene::Image img;
        // A step of 180 leaves 20 pixels between the 160-pixel icons; the tenth spans 1680 to
        // 1840, still inside the frame.
        img.node_box.x = 60 + i * 180;
        img.node_box.y = 440;
        img.node_box.width = 160;
        img.node_box.height = 160;
        img.path = scene::make_text(icon_svg());
        s.children.push_back(scene::Node{0, std::move(img)});
    }
    (void)RasterRenderer::render_scene(s, 1);  // parses the icon into the cache
    for (auto _ : state) {
        auto pm = RasterRenderer::render_scene(s, 1);
        benchmark::DoNotOptimize(pm->words().data());
    }
}
BENCHMARK(BM_DrawSvgIcons)->Unit(benchmark::kMillisecond);

}  // namespace
