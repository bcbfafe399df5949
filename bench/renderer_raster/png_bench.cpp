// PNG encoding of a full-HD frame of the shapes fixture: the libdeflate writer at several
// levels and filters, libspng with tuned settings, and cairo's own writer (libpng at its default
// compression) as the size reference. Counter "MB" is the file size, "vs_libpng" its ratio to
// the reference.

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <spng.h>

#include <cstring>
#include <vector>

#include "bench_scenes.h"
#include "renderer_raster/png/png_encoder.h"

namespace {

using renderer_raster::png::encode_png;
using renderer_raster::png::PngOptions;
using renderer_raster::png::RowFilter;
using renderer_raster::render::Pixmap;

Pixmap draw_frame(bool dense) {
    Pixmap pm = *Pixmap::create(1920, 1080);
    // Cairo draws straight into the pixel map's memory and does not own it, so pm has to outlive
    // the surface. The stride of 1920 * 4 = 7680 bytes requires rows with no padding between them.
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pm.words().data()),
                                                             CAIRO_FORMAT_ARGB32, 1920, 1080, 1920 * 4);
    cairo_t* cr = cairo_create(s);
    bench_scenes::draw_shapes_direct(cr, bench_scenes::shapes_scene(0, dense));
    cairo_destroy(cr);
    // Flushing completes any pending drawing before the pixels are read through pm rather than
    // through cairo.
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    return pm;
}

// The frame of a benchmark: argument "dense" picks the dense fixture.
const Pixmap& shapes_frame(bool dense) {
    // The first call draws both frames, whichever is asked for. Benchmarks fetch their frame
    // before the timed loop, so this cost is not measured, and the returned reference stays valid
    // for later cases.
    static const Pixmap plain = draw_frame(false), heavy = draw_frame(true);
    return dense ? heavy : plain;
}

// Cairo hands over the PNG in pieces; each is appended to the vector passed as closure, and the
// success status tells cairo to carry on.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

std::vector<uint8_t> cairo_png(const Pixmap& pm) {
    std::vector<uint8_t> out;
    // The const_cast is there because cairo's constructor takes a mutable pointer; writing the
    // surface out as PNG only reads the pixels.
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pm.words().data())),
                                            CAIRO_FORMAT_ARGB32, int(pm.width()), int(pm.height()), int(pm.width()) * 4);
    cairo_surface_write_to_png_stream(s, append, &out);
    cairo_surface_destroy(s);
    return out;
}

double reference_size(bool dense) {
    // Each reference is encoded once and kept. The work happens on the first call, which report
    // makes after the timed loop has ended.
    static const double plain = double(cairo_png(shapes_frame(false)).size());
    static const double heavy = double(cairo_png(shapes_frame(true)).size());
    return dense ? heavy : plain;
}

void report(benchmark::State& state, size_t bytes, bool dense) {
    state.counters["MB"] = double(bytes) / 1e6;
    // A value below 1 means a smaller file than cairo's: 1.5 MB against 2 MB gives 0.75.
    state.counters["vs_libpng"] = double(bytes) / reference_size(dense);
}

void BM_PngLibdeflate(benchmark::State& state) {
    const bool dense = state.range(2) != 0;
    const Pixmap& pm = shapes_frame(dense);
    // The filter argument is cast directly to RowFilter, so the numbers in the argument list below
    // must match that enum's values.
    PngOptions options{int(state.range(0)), RowFilter(state.range(1))};
    size_t bytes = 0;
    for (auto _ : state) {
        auto png = encode_png(pm, options);
        bytes = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    report(state, bytes, dense);
}
BENCHMARK(BM_PngLibdeflate)
    ->ArgNames({"level", "filter", "dense"})
    ->ArgsProduct({{1, 2, 3, 6}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_PngLibspng(benchmark::State& state) {
    const bool dense = state.range(2) != 0;
    const Pixmap& pm = shapes_frame(dense);
    // Indexed by the filter argument, so it needs an entry for every value listed in the
    // registration, here 0 to 2.
    const int filters[] = {SPNG_FILTER_CHOICE_NONE, SPNG_FILTER_CHOICE_SUB, SPNG_FILTER_CHOICE_UP};
    size_t bytes = 0;
    // Allocated once and overwritten in each iteration, so the timing leaves out this 1920 * 1080
    // * 4 = 8,294,400-byte allocation.
    std::vector<uint8_t> rgba(pm.pixel_count() * 4);
    for (auto _ : state) {
        // PNG stores straight alpha while the pixel map is premultiplied, so the conversion is
        // part of the encoding cost and belongs inside the timed loop. Row y starts at byte y *
        // width * 4, so row 1 starts at 7680.
        for (uint32_t y = 0; y < pm.height(); ++y) {
            renderer_raster::png::unpremultiply_row(pm.row(y).data(), pm.width(), &rgba[size_t(y) * pm.width() * 4]);
        }
        spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
        // Without this option spng has no internal buffer to return from spng_get_png_buffer; it
        // must be set before encoding starts.
        spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
        spng_set_option(enc, SPNG_IMG_COMPRESSION_LEVEL, int(state.range(0)));
        spng_set_option(enc, SPNG_FILTER_CHOICE, filters[state.range(1)]);
        spng_ihdr ihdr{pm.width(), pm.height(), 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
        spng_set_ihdr(enc, &ihdr);
        // SPNG_FMT_PNG says the input already has the layout given in the header, and the finalize
        // flag ends the file after the image data.
        spng_encode_image(enc, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        int err = 0;
        // Stores the encoded length in bytes and passes ownership of the buffer to the caller,
        // hence the free below as well as the context's own release.
        void* buf = spng_get_png_buffer(enc, &bytes, &err);
        benchmark::DoNotOptimize(buf);
        free(buf);
        spng_ctx_free(enc);
    }
    report(state, bytes, dense);
}
BENCHMARK(BM_PngLibspng)
    ->ArgNames({"level", "filter", "dense"})
    ->ArgsProduct({{1, 6}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_PngCairoLibpngDefault(benchmark::State& state) {
    const bool dense = state.range(0) != 0;
    const Pixmap& pm = shapes_frame(dense);
    size_t bytes = 0;
    for (auto _ : state) {
        auto png = cairo_png(pm);
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    report(state, bytes, dense);
}
BENCHMARK(BM_PngCairoLibpngDefault)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Unpremultiply(benchmark::State& state) {
    const Pixmap& pm = shapes_frame(false);
    std::vector<uint8_t> rgba(pm.pixel_count() * 4);
    for (auto _ : state) {
        // The whole image is converted as one long row of 2,073,600 pixels, which works because
        // the words are contiguous. It isolates the conversion step that BM_PngLibspng times
        // together with encoding.
        renderer_raster::png::unpremultiply_row(pm.words().data(), pm.pixel_count(), rgba.data());
        benchmark::DoNotOptimize(rgba.data());
    }
}
BENCHMARK(BM_Unpremultiply)->Unit(benchmark::kMillisecond);

}  // namespace

