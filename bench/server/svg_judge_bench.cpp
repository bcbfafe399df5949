// What the SVG judge costs: the first load and draw of a small drawing, which a child parses and
// draws first, against the same with no judge installed (as before this change); a drawing already
// judged; an animated zoom, judged at every new scale; and the start of a judge worker.
//
// BM_SvgFirstLoad/<judged>/<text>: new bytes every iteration (a counter in a comment), so every
// iteration is a first load: parsed (and judged), then drawn at 2.5× onto a 100×100 surface (and
// judged at that scale). BM_SvgLoadAgain/<judged>: the same bytes every time, already judged.

#include <cairo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include <fmt/format.h>

#include "renderer_core/image_cache/svg_judge_hook.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/resources/font_db.h"
#include "server/sys/svg_judge_pool.h"

extern char** environ;

namespace {

namespace image_cache = renderer_core::image_cache;

std::string small_svg(std::uint64_t n, bool text) {
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><!-- {} -->)"
                       R"(<rect x="4" y="4" width="32" height="22" fill="#3366cc"/>{}</svg>)",
                       n, text ? R"(<text x="6" y="20" font-size="12">Hi</text>)" : "");
}

const std::shared_ptr<const renderer_core::resources::FontDb>& fonts() {
    static const auto db = renderer_core::resources::FontDbState::build({});
    return db;
}

void judge(bool on) {
    if (on) {
        server::sys::install_svg_judge(VL_VELLORAN_EXE);
    } else {
        image_cache::set_svg_judge({});
    }
}

bool load_and_draw(std::string_view svg) {
    auto parsed = image_cache::parse_svg_checked(svg, fonts());
    if (!parsed) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 2.5, 2.5);
    image_cache::draw_svg_document(cr, *parsed->tree, {0, 0, 40, 30}, image_cache::SvgTarget::Raster);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return true;
}

std::atomic<std::uint64_t> next_drawing{1};

void BM_SvgFirstLoad(benchmark::State& state) {
    judge(state.range(0) != 0);
    const bool text = state.range(1) != 0;
    load_and_draw(small_svg(0, text));  // a worker has started, the fonts are loaded
    for (auto _ : state) {
        if (!load_and_draw(small_svg(next_drawing++, text))) state.SkipWithError("not drawn");
    }
    judge(false);
}
BENCHMARK(BM_SvgFirstLoad)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"judged", "text"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SvgLoadAgain(benchmark::State& state) {
    judge(state.range(0) != 0);
    const std::string svg = small_svg(next_drawing++, true);
    load_and_draw(svg);
    for (auto _ : state) {
        if (!load_and_draw(svg)) state.SkipWithError("not drawn");
    }
    judge(false);
}
BENCHMARK(BM_SvgLoadAgain)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("judged")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// An animated zoom: the same drawing drawn at a new scale every iteration, each draw judged anew.
void BM_SvgNewScale(benchmark::State& state) {
    judge(state.range(0) != 0);
    auto parsed = image_cache::parse_svg_checked(small_svg(next_drawing++, true), fonts());
    if (!parsed) {
        state.SkipWithError("not parsed");
        return;
    }
    double scale = 1.0;
    for (auto _ : state) {
        scale += 1.0 / 4096;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, scale, scale);
        image_cache::draw_svg_document(cr, *parsed->tree, {0, 0, 40, 30}, image_cache::SvgTarget::Raster);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    judge(false);
}
BENCHMARK(BM_SvgNewScale)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("judged")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A judge worker from its start to its end on a socket it cannot read: what the first
// judgement of a process waits for at most, when the worker has had no head start.
void BM_SvgJudgeWorkerStart(benchmark::State& state) {
    for (auto _ : state) {
        char* argv[] = {const_cast<char*>(VL_VELLORAN_EXE), const_cast<char*>("__svg-judge-worker"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            state.SkipWithError("cannot start a worker");
            break;
        }
        waitpid(pid, nullptr, 0);
    }
}
BENCHMARK(BM_SvgJudgeWorkerStart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
