// Drawing full-HD frames: the shapes fixture through the renderer and through plain cairo calls
// (the renderer's own overhead), and nested clipped groups.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include "bench_scenes.h"
#include "renderer_raster/render/raster_renderer.h"

namespace {

using renderer_raster::render::Pixmap;
using renderer_raster::render::RasterRenderer;

void BM_DrawShapes(benchmark::State& state) {
    const auto scene = bench_scenes::shapes_scene(0, state.range(0) != 0);
    for (auto _ : state) {
        auto pm = RasterRenderer::render_scene(scene, 1);
        benchmark::DoNotOptimize(pm->words().data());
    }
}
BENCHMARK(BM_DrawShapes)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same frame drawn by cairo directly into a new pixel map: the baseline of BM_DrawShapes.
void BM_DrawShapesCairoDirect(benchmark::State& state) {
    const auto scene = bench_scenes::shapes_scene(0, state.range(0) != 0);
    for (auto _ : state) {
        Pixmap pm = *Pixmap::create(1920, 1080);
        cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pm.words().data()),
                                                                 CAIRO_FORMAT_ARGB32, 1920, 1080, 1920 * 4);
        cairo_t* cr = cairo_create(s);
        bench_scenes::draw_shapes_direct(cr, scene);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        benchmark::DoNotOptimize(pm.words().data());
    }
}
BENCHMARK(BM_DrawShapesCairoDirect)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DrawClippedGroups(benchmark::State& state) {
    const auto scene = bench_scenes::clipped_groups_scene();
    for (auto _ : state) {
        auto pm = RasterRenderer::render_scene(scene, 1);
        benchmark::DoNotOptimize(pm->words().data());
    }
}
BENCHMARK(BM_DrawClippedGroups)->Unit(benchmark::kMillisecond);

}  // namespace
