// Frames of text: a column of 200 auto-sized text nodes of 5 spans each, every fourth text with
// one span at an explicit position, against the same column with rects in place of the texts.
// Frames per second are the items per second, on 1 and 8 threads sharing one document.

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "engine/document/animation_def.h"
#include "renderer_core/resources/resources.h"

namespace {

using engine::document::AnimationPtr;

constexpr int kItems = 200;
constexpr int kSpans = 5;

// Node 0 is the column; `item(i, next)` gives the records of item i, whose first node gets the
// id `next`, and moves `next` past them.
template <class Item>
std::string column_document(Item item) {
    std::string children, nodes;
    int next = 1;
    for (int i = 0; i < kItems; ++i) {
        children += fmt::format("{}{}", i ? ", " : "", next);
        nodes += item(i, next);
    }
    return fmt::format(
        R"({{"scenes": [{{"name": "s", "width": 1920, "height": 1080, "background": "#ffffff", "frames": 100, )"
        R"("children": [0], "nodes": [)"
        R"({{"kind": "group", "layout": ["column", 4, 0, false], "children": [{}]}}{}]}}]}})",
        children, nodes);
}

std::string texts() {
    static const char* words[] = {"Frames", "of", "text", "in", "a", "column", "laid", "out", "once"};
    return column_document([](int i, int& next) {
        ++next;  // the text node itself
        const int line = next++;
        std::string spans, records;
        for (int s = 0; s < kSpans; ++s) {
            const int id = next++;
            spans += fmt::format("{}{}", s ? ", " : "", id);
            const std::string pos = (i % 4 == 0 && s == 2) ? R"(, "x": 40)" : "";
            records += fmt::format(R"(, {{"kind": "tspan", "text": "{} {} "{}}})", words[(i + s) % 9], i, pos);
        }
        return fmt::format(R"(, {{"kind": "text", "font_size": 18, "fill": "#223344", "children": [{}]}})"
                           R"(, {{"kind": "tline", "children": [{}]}}{})",
                           line, spans, records);
    });
}

std::string rects() {
    return column_document([](int, int& next) {
        ++next;
        return std::string(R"(, {"kind": "rect", "fill": "#223344"})");
    });
}

AnimationPtr load(const std::string& text) {
    renderer_core::Resources::init();
    auto anim = engine::document::AnimationDef::from_json(text);
    if (!anim) throw std::runtime_error(anim.error().message);
    return std::move(anim).value();
}

void run_frames(benchmark::State& state, const engine::document::AnimationDef& anim) {
    uint32_t frame = 0;
    for (auto _ : state) {
        auto scene = anim.build_scene(frame++ % 100, std::nullopt);
        if (!scene) state.SkipWithError(scene.error().message.c_str());
        benchmark::DoNotOptimize(scene);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TextColumnFrame(benchmark::State& state) {
    static const AnimationPtr anim = load(texts());
    run_frames(state, *anim);
}
BENCHMARK(BM_TextColumnFrame)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RectColumnFrame(benchmark::State& state) {
    static const AnimationPtr anim = load(rects());
    run_frames(state, *anim);
}
BENCHMARK(BM_RectColumnFrame)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
