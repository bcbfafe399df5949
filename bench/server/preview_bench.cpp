// The preview work in process: one frame built, rendered and encoded at scale 0.5 and 1.0 (the
// yardstick for the service's /frame answers, which bench/preview_service.py times over HTTP),
// and the Base64 + JSON elements of a /frames answer. The document comes from
// VL_PREVIEW_DOCUMENT (set by bench/preview_service.py); without it the frame benchmarks are
// skipped.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "renderer_core/resources/resources.h"
#include "server/service/preview.h"

namespace {

using server::service::AnimationDef;

std::shared_ptr<const AnimationDef> document() {
    static std::shared_ptr<const AnimationDef> anim = []() -> std::shared_ptr<const AnimationDef> {
        const char* path = std::getenv("VL_PREVIEW_DOCUMENT");
        if (!path) return nullptr;
        renderer_core::Resources::init();
        auto text = base::read_text_file(path);
        if (!text.ok()) return nullptr;
        auto loaded = AnimationDef::from_json(*text);
        return loaded.ok() ? *loaded : nullptr;
    }();
    return anim;
}

void BM_PreviewFrame(benchmark::State& state) {
    auto anim = document();
    if (!anim) {
        state.SkipWithError("VL_PREVIEW_DOCUMENT is not set or not loadable");
        return;
    }
    const float scale = static_cast<float>(state.range(0)) / 100.0f;
    uint32_t n = 0;
    for (auto _ : state) {
        auto png = server::service::render_frame_png(*anim, n++ % anim->frame_count(std::nullopt), std::nullopt, scale);
        if (!png.ok()) std::abort();
        benchmark::DoNotOptimize(png->data());
    }
}
BENCHMARK(BM_PreviewFrame)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Base64 + JSON element of a /frames answer, made for each frame as it is drawn; 120
// PNG-sized buffers of noise (the cost does not depend on the bytes).
void BM_FramesAnswerAssembly(benchmark::State& state) {
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> pngs(120, std::vector<uint8_t>(600 * 1024));
    for (auto& png : pngs)
        for (auto& b : png) b = static_cast<uint8_t>(rng());
    size_t bytes = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < pngs.size(); ++i) {
            std::string element = server::service::frame_element(i, pngs[i]);
            bytes += element.size();
            benchmark::DoNotOptimize(element.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FramesAnswerAssembly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
