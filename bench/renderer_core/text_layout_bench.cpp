// Text layout costs: a cache hit, a cold paragraph, centred text (two passes on every call)
// and the start-up cost of the font collection behind Resources::init.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "renderer_core/resources/resources.h"
#include "renderer_core/text_layout/text_layout.h"

namespace {

using namespace renderer_core;

// Times text layout with a warm cache, with text not seen before and with centring, and the
// building of a font collection from the system. Spans made here set family, size, weight and
// slant themselves, leaving none of these four to be inherited. Each layout benchmark first calls
// init and then layout_text; results go through DoNotOptimize so that the work is kept.
scene::TextSpan span(std::string text, double size = 24) {
    using scene::Inheritable;
    scene::TextSpan s;
    s.text = scene::make_text(std::move(text));
    s.text_style.font_family = Inheritable<scene::SharedText>::own(scene::make_text("DejaVu Sans"));
    s.text_style.font_size = Inheritable<double>::own(size);
    s.text_style.font_weight = Inheritable<double>::own(400);
    s.text_style.italic = Inheritable<bool>::own(false);
    return s;
}

const std::string kLine50 = "The quick brown fox jumps over the lazy dog again.";  // 50 characters

std::string paragraph(size_t chars, size_t seed) {
    static const char* words[] = {"layout", "of", "text", "with", "glyph", "outlines", "and", "cached", "lines",
                                  "wraps", "at", "the", "given", "width", "Velloran", "animation"};
    std::string s = std::to_string(seed) + " ";
    // The leading seed makes texts differ. Steps of 7 through 16 words visit each word once before
    // repeating, as 7 and 16 share no factor: seed 0 takes indices 0, 7, 14, 5 and so on.
    for (size_t i = 0; s.size() < chars; ++i) s += std::string(words[(i * 7 + seed) % 16]) + " ";
    // The loop stops at or past the wanted length, so this only cuts, possibly in the middle of a
    // word.
    s.resize(chars);
    return s;
}

void init() { Resources::init(); }

void BM_CacheHit50(benchmark::State& state) {
    init();
    std::vector<scene::TextChild> children{span(kLine50)};
    // Fills the cache with the very text, width and alignment used below, so that the timed calls
    // find it there.
    text_layout::layout_text(children, std::nullopt, scene::TextAlign::Left);
    for (auto _ : state) {
        auto r = text_layout::layout_text(children, std::nullopt, scene::TextAlign::Left);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CacheHit50)->Threads(1)->Threads(8)->UseRealTime();

void BM_ColdParagraph1000(benchmark::State& state) {
    init();
    // A plain static is enough because this benchmark runs on one thread; adding Threads would
    // make the increments race.
    static size_t seed = 0;  // never repeats a text, also across repetitions
    // An untimed paragraph takes the one-off costs of first use. It consumes a seed of its own, so
    // the loop does not meet this text again.
    text_layout::layout_text({span(paragraph(1000, seed++), 18)}, 600.0f, scene::TextAlign::Left);
    for (auto _ : state) {
        std::vector<scene::TextChild> children{span(paragraph(1000, seed++), 18)};
        auto r = text_layout::layout_text(children, 600.0f, scene::TextAlign::Left);
        benchmark::DoNotOptimize(r);
        // As every iteration adds a new text, the cache is pruned each time the seed reaches a
        // multiple of 1024, with the clock stopped so that pruning is not counted as layout.
        if (seed % 1024 == 0) {
            state.PauseTiming();
            glyph_cache::prune_text_cache();
            state.ResumeTiming();
        }
    }
    // Characters laid out in the whole run divided by its time: 200 paragraphs in a second would
    // show as 200,000.
    state.counters["chars/s"] = benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColdParagraph1000)->Unit(benchmark::kMicrosecond);

void BM_Centred50(benchmark::State& state) {
    init();
    // No layout call comes before the loop, so the first iteration also pays for whatever is not
    // cached yet.
    std::vector<scene::TextChild> children{span(kLine50), span("second line")};
    for (auto _ : state) {
        auto r = text_layout::layout_text(children, std::nullopt, scene::TextAlign::Center);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Centred50)->Unit(benchmark::kMicrosecond);

// What Resources::init spends on fonts: fontconfig's configuration, the font list with its
// character sets, generic-family substitutions and the fallback order.
void BM_FontCollectionFromSystem(benchmark::State& state) {
    // Needs no init, since each iteration builds a collection of its own; releasing it is timed
    // too.
    for (auto _ : state) {
        auto fc = resources::FontCollection::from_system();
        benchmark::DoNotOptimize(fc);
    }
}
BENCHMARK(BM_FontCollectionFromSystem)->Unit(benchmark::kMillisecond);

}  // namespace
