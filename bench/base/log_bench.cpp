// The cost of logging that the filter turns off: the engine opens spans per node per frame on
// many threads, so a disabled span must be one relaxed load and nothing more.
#include <benchmark/benchmark.h>

#include "base/log.h"

namespace {

void install_debug_filter() {
    static const bool installed = [] {
        base::log::Config config;
        config.filter = *base::log::Filter::parse("debug");
        config.sink = [](std::string_view) {};
        base::log::install(std::move(config));
        return true;
    }();
    (void)installed;
}

void BM_DisabledTraceSpan(benchmark::State& state) {
    install_debug_filter();
    uint64_t id = 0;
    for (auto _ : state) {
        VL_SPAN(span, base::log::Level::Trace, "engine::eval", "node.eval", {"node_id", id});
        benchmark::DoNotOptimize(span);
        ++id;
    }
}
BENCHMARK(BM_DisabledTraceSpan);

void BM_DisabledTraceEvent(benchmark::State& state) {
    install_debug_filter();
    uint64_t id = 0;
    for (auto _ : state) {
        VL_TRACE("engine::avalue", "keyframe", {"frame", id});
        benchmark::ClobberMemory();
        ++id;
    }
}
BENCHMARK(BM_DisabledTraceEvent);

// For scale: a span that the filter lets through (formatted, pushed and popped; nothing written).
void BM_EnabledDebugSpan(benchmark::State& state) {
    install_debug_filter();
    uint64_t id = 0;
    for (auto _ : state) {
        VL_SPAN(span, base::log::Level::Debug, "engine::eval", "node.eval", {"node_id", id});
        benchmark::DoNotOptimize(span);
        ++id;
    }
}
BENCHMARK(BM_EnabledDebugSpan);

}  // namespace
