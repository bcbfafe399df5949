// Base64 encoding of PNG-sized buffers into a reused output buffer (no allocation or page
// faults in the loop): the encoder's own speed.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "base/base64.h"

namespace {

void BM_Base64Encode(benchmark::State& state) {
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(600 * 1024);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    std::string out(base::base64_length(bytes.size()), '\0');
    for (auto _ : state) {
        base::write_base64(out.data(), bytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_Base64Encode)->UseRealTime();

}  // namespace
