// Image decoding, SVG parsing and syntax highlighting.
#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <spng.h>
#include <turbojpeg.h>

#include "renderer_core/highlight/highlight.h"
#include "renderer_core/highlight/highlight_engine.h"
#include "renderer_core/image_cache/raster_decode.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/resources/font_db.h"

namespace {
using namespace renderer_core;

// Times image decoding, alpha premultiplication, SVG parsing, font database building and syntax
// highlighting on inputs made in memory, so no image or source file is read as input. Synthetic
// pixels pass through the PNG or JPEG encoder once, and the encoded bytes then go to decode_raster
// in each timed iteration. Inputs sit in function-local statics because the library may call a
// benchmark function several times while it settles on an iteration count. The two threaded
// highlighting benchmarks use the same code block and thread counts, so their results can be
// compared directly.
constexpr int kW = 3840, kH = 2160;

// A photo-like RGBA frame: smooth gradients, some noise and varying alpha.
std::vector<std::uint8_t> test_frame(bool with_alpha) {
    // Four bytes per pixel, rows packed without padding: 3840 × 2160 × 4 = 33,177,600 bytes. Both
    // encoders rely on this layout.
    std::vector<std::uint8_t> px(std::size_t(kW) * kH * 4);
    std::uint32_t seed = 1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // A linear congruential generator with a fixed start gives the same noise in every
            // run; the unsigned product wraps by definition. Only the top four bits are used
            // below, so n is 0 to 15.
            seed = seed * 1103515245u + 12345u;
            std::uint8_t* p = &px[(std::size_t(y) * kW + std::size_t(x)) * 4];
            int n = int(seed >> 28);
            // The gradient reaches 254 at the right edge, so noise can push it past 255 and the
            // mask wraps it: 254 + 15 = 269 becomes 13.
            p[0] = std::uint8_t((x * 255 / kW + n) & 255);
            p[1] = std::uint8_t((y * 255 / kH + n) & 255);
            // Needs no mask: 128 ± 100 plus at most 15 stays within 28 to 243.
            p[2] = std::uint8_t(128 + 100 * std::sin(x * 0.01) + n);
            // Alpha runs diagonally through all 256 values, so fully transparent, partly
            // transparent and opaque pixels all occur. Without alpha every pixel is opaque.
            p[3] = with_alpha ? std::uint8_t((x + y) & 255) : 255;
        }
    return px;
}

// Returns the whole PNG as bytes. px must hold exactly width × height × 4 bytes of RGBA, because
// the header below declares 8 bits per channel with alpha; callers with another size than 4K must
// pass both dimensions.
std::string encode_png(const std::vector<std::uint8_t>& px, std::uint32_t width = kW, std::uint32_t height = kH) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{width, height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t len = 0;
    int err = 0;
    // The buffer now belongs to the caller, not to the context: it is copied into the string first
    // and then released with free, separately from the context.
    void* buf = spng_get_png_buffer(ctx, &len, &err);
    std::string out(static_cast<char*>(buf), len);
    free(buf);
    spng_ctx_free(ctx);
    return out;
}

std::string encode_jpeg(const std::vector<std::uint8_t>& px) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows. With out null and size 0 the library allocates the
    // output itself, which is why it has to go back through tjFree. JPEG has no alpha, so the
    // fourth byte of each pixel is dropped; 4:2:0 halves the colour resolution in both directions.
    tjCompress2(tj, px.data(), kW, 0, kH, TJPF_RGBA, &out, &size, TJSAMP_420, 90, 0);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

void BM_DecodePng4K(benchmark::State& state) {
    static const std::string png = encode_png(test_frame(true));
    for (auto _ : state) benchmark::DoNotOptimize(image_cache::decode_raster(png));
    state.counters["file_MB"] = double(png.size()) / 1e6;
}
BENCHMARK(BM_DecodePng4K)->Unit(benchmark::kMillisecond);

// A 1 × 1 PNG whose header claims 16384 × 16384 pixels: every frame that draws it tries again
// (failures are not cached), so the failure must be cheap.
void BM_DecodeTruncatedClaimPng(benchmark::State& state) {
    static const std::string png = [] {
        std::string out = encode_png({10, 20, 30, 255}, 1, 1);
        // Width and height 16384, then the header's checksum again.
        for (std::size_t at : {16u, 20u}) out.replace(at, 4, std::string("\x00\x00\x40\x00", 4));
        std::uint32_t c = 0xFFFFFFFFu;
        // The checksum covers the chunk type and its 13 data bytes, 12 to 28, but not the length
        // before them. It must match the changed size, or a decoder could reject the header for
        // its checksum before it looks at the dimensions.
        for (std::size_t i = 12; i < 29; ++i) {
            c ^= std::uint8_t(out[i]);
            // One CRC-32 step per bit: 0u - (c & 1u) is all ones when the low bit is set and zero
            // otherwise, so the polynomial is applied without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        c = ~c;
        // Stored big-endian in bytes 29 to 32: i = 0 writes the top byte with a shift of 24, i = 3
        // the lowest with a shift of 0.
        for (int i = 0; i < 4; ++i) out[29 + std::size_t(i)] = char(c >> (24 - 8 * i));
        return out;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(image_cache::decode_raster(png));
    state.counters["file_bytes"] = double(png.size());
}
BENCHMARK(BM_DecodeTruncatedClaimPng)->Unit(benchmark::kMicrosecond);

void BM_DecodeJpeg4K(benchmark::State& state) {
    static const std::string jpeg = encode_jpeg(test_frame(false));
    for (auto _ : state) benchmark::DoNotOptimize(image_cache::decode_raster(jpeg));
    state.counters["file_MB"] = double(jpeg.size()) / 1e6;
}
BENCHMARK(BM_DecodeJpeg4K)->Unit(benchmark::kMillisecond);

void BM_Premultiply4K(benchmark::State& state) {
    static const std::vector<std::uint8_t> frame = test_frame(true);
    // A working copy, so that the static frame keeps its original pixels and each run of this
    // function starts from the same data.
    std::vector<std::uint8_t> px = frame;
    for (auto _ : state) {
        image_cache::premultiply(px);
        // Makes the compiler assume that the pixels are read here, so the writes cannot be dropped
        // as unused.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Premultiply4K)->Unit(benchmark::kMillisecond);

// An icon-like drawing: 300 shapes and paths with gradients, groups and a little text.
std::string test_svg() {
    std::string s = R"(<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600" viewBox="0 0 800 600">)"
                    R"(<defs><linearGradient id="g"><stop offset="0" stop-color="#f00"/><stop offset="1" stop-color="#00f"/>)"
                    R"(</linearGradient></defs>)";
    // Each group adds a rectangle, a circle and a path, hence 300 shapes. All the rectangles refer
    // to the single gradient g, and circle radii cycle from 5 to 11.
    for (int i = 0; i < 100; ++i) {
        std::string n = std::to_string(i);
        s += "<g transform=\"translate(" + n + "," + std::to_string(i * 3 % 600) + ")\">";
        s += "<rect x=\"1\" y=\"2\" width=\"30\" height=\"20\" rx=\"4\" fill=\"url(#g)\" stroke=\"#333\"/>";
        s += "<circle cx=\"40\" cy=\"10\" r=\"" + std::to_string(5 + i % 7) + "\" fill=\"#0a0\" opacity=\"0.5\"/>";
        s += "<path d=\"M0 0 C 10 20, 30 -20, 40 0 S 70 20, 80 0 L 90 10 Q 95 15 100 0 Z\" fill=\"none\" stroke=\"#123\"/>";
        s += "</g>";
    }
    s += R"(<text x="10" y="590" font-family="sans-serif" font-size="20">Velloran</text></svg>)";
    return s;
}

void BM_ParseSvg(benchmark::State& state) {
    // Built before the loop, so that parse times leave out the database cost, which BM_BuildFontDb
    // measures.
    static const auto fonts = resources::FontDbState::build({});
    static const std::string svg = test_svg();
    for (auto _ : state) benchmark::DoNotOptimize(image_cache::parse_svg(svg, fonts));
    state.counters["bytes"] = double(svg.size());
}
BENCHMARK(BM_ParseSvg)->Unit(benchmark::kMicrosecond);

// The font database snapshot built at start-up and after each change of font directories.
void BM_BuildFontDb(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(resources::FontDbState::build({}));
}
BENCHMARK(BM_BuildFontDb)->Unit(benchmark::kMillisecond);

// Loading the default syntax definitions and themes (once per process).
void BM_LoadHighlightSets(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(highlight::HighlightEngine().sets());
}
BENCHMARK(BM_LoadHighlightSets)->Unit(benchmark::kMillisecond);

// The static is initialised once even when eight benchmark threads arrive together, and the
// returned reference stays valid until the program ends.
const std::string& code_block() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; i < 40; ++i) {
            std::string n = std::to_string(i);
            t += "def handler_" + n + "(request, count=" + n + "):\n";
            t += "    \"\"\"Answers request " + n + ".\"\"\"\n";
            t += "    total = sum(x * 2 for x in range(count))  # doubled\n";
            t += "    return {'id': " + n + ", 'total': total, 'ok': True}\n";
            t += "\n";
        }
        return t;  // 200 lines
    }();
    return text;
}

// One highlighter engine per thread (what highlight_text does).
void BM_HighlightPerThreadEngine(benchmark::State& state) {
    // Called ahead of the loop so that loading the sets is not charged to the first timed
    // highlight.
    highlight::load_default_sets();
    const std::string& text = code_block();
    for (auto _ : state) benchmark::DoNotOptimize(highlight::highlight_text(text, "py", "InspiredGitHub"));
}
BENCHMARK(BM_HighlightPerThreadEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

// The alternative: one shared engine behind a mutex.
void BM_HighlightSerialisedEngine(benchmark::State& state) {
    // Static, so all threads of the benchmark share one mutex and one engine. Wall-clock time is
    // reported because a thread waiting for the lock uses hardly any CPU time, which would hide
    // the cost of taking turns.
    static std::mutex mutex;
    static highlight::HighlightEngine engine;
    const std::string& text = code_block();
    const std::string syntax = "Python", theme = "InspiredGitHub";
    for (auto _ : state) {
        // Held for the whole highlight call and released at the end of each iteration, so at most
        // one thread is inside the engine.
        std::lock_guard<std::mutex> l(mutex);
        benchmark::DoNotOptimize(engine.highlight(text, syntax, theme));
    }
}
BENCHMARK(BM_HighlightSerialisedEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

// The first highlight on a new thread: the engine's set-up and lazy definition loading.
void BM_HighlightEngineSetup(benchmark::State& state) {
    for (auto _ : state) {
        // Built inside the loop on purpose: construction, first use and destruction are all timed,
        // while the one-line input keeps the highlighting itself small.
        highlight::HighlightEngine engine;
        benchmark::DoNotOptimize(engine.highlight("x = 1\n", "Python", "InspiredGitHub"));
    }
}
BENCHMARK(BM_HighlightEngineSetup)->Unit(benchmark::kMillisecond);

}  // namespace
