// Headless playback on SDL's dummy video driver: cache misses and frame-time jitter of steady
// playback, and the redraw cost of a cache hit and of a window with notes.

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "player/dummy_display.h"
#include "player/app/player_app.h"
#include "player/cache/cache_thread.h"
#include "player/notes/notes.h"
#include "player/window/sdl_event_loop.h"
#include "renderer_raster/render/frame_pipeline.h"
#include "renderer_raster/render/raster_renderer.h"

namespace {

using namespace player;
using namespace std::chrono_literals;
using window::Clock;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// A full-HD scene of `shapes` rectangles and ellipses (a quarter of them stroked), each moving
// and turning over `frames` frames.
std::string shapes_document(uint32_t shapes, uint32_t frames) {
    std::string nodes, children;
    for (uint32_t i = 0; i < shapes; ++i) {
        const int x0 = int(i * 37 % 1800), y0 = int(i * 53 % 1000);
        nodes += fmt::format(
            R"({}{{"kind": "{}", "w": 60, "h": 40, "pivot_x": 30, "pivot_y": 20, "fill": "#{:06x}",
            "stroke": "#102030", "stroke_width": {},
            "x": {{"k": [[0, {}], [{}, {}, "in_out"]]}}, "y": {{"k": [[0, {}], [{}, {}, "linear"]]}},
            "rotation": {{"k": [[0, 0], [{}, {}, "linear"]]}}}})",
            i ? "," : "", i % 2 ? "ellipse" : "rect", (i * 2654435761u) & 0xffffff, i % 4 == 1 ? 2 : 0, x0, frames - 1, 1800 - x0, y0,
            frames - 1, 1000 - y0, frames - 1, 360 + i);
        children += fmt::format("{}{}", i ? "," : "", i);
    }
    return fmt::format(R"({{"scenes": [{{"name": "shapes", "width": {}, "height": {}, "frames": {},
        "background": "#f4f1ea", "flow": true, "children": [{}], "nodes": [{}]}}]}})",
                       kWidth, kHeight, frames, children, nodes);
}

app::Presentation presentation(uint32_t frames, uint32_t fps, std::vector<engine::document::Note> notes = {}) {
    auto def = engine::document::AnimationDef::from_json(shapes_document(500, frames));
    if (!def.ok()) throw std::runtime_error(def.error().message);
    auto defs = std::make_shared<std::vector<engine::document::AnimationPtr>>(1, *def);
    const uint32_t counts[] = {frames};
    auto table = std::make_shared<const open::FrameTable>(counts);
    app::Presentation p;
    p.source = {defs, table};
    p.segments.push_back({{}, std::move(notes), 0, frames});
    p.fps = fps;
    p.base_size = {kWidth, kHeight};
    return p;
}

// Forwards to the player; sizes its windows to full HD once they exist and hands every call
// to the benchmark's hooks.
struct Driver final : window::EventHandler {
    app::PlayerApp& app;
    std::function<void(window::WindowSystem&, window::WindowId)> on_redraw;
    std::function<void(window::WindowSystem&)> on_wait;

    uint32_t width = kWidth, height = kHeight;  // of every window

    Driver(app::PlayerApp& a) : app(a) {}
    void ready(window::WindowSystem& ws) override {
        app.ready(ws);
        for (const auto& [id, w] : app.windows())
            SDL_SetWindowSize(SDL_GetWindowFromID(id), int(width), int(height));
    }
    void close_requested(window::WindowSystem& ws, window::WindowId id) override { app.close_requested(ws, id); }
    void key_pressed(window::WindowSystem& ws, window::WindowId id, window::Key key) override {
        app.key_pressed(ws, id, key);
    }
    void redraw_requested(window::WindowSystem& ws, window::WindowId id) override {
        if (on_redraw) on_redraw(ws, id);
        auto t0 = Clock::now();
        app.redraw_requested(ws, id);
        redraw_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::vector<double> redraw_ms;
    window::Wait before_wait(window::WindowSystem& ws) override {
        window::Wait wait = app.before_wait(ws);
        if (on_wait) on_wait(ws);
        return wait;
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// 10 s of 60 fps playback of the full-HD animation with lookahead 30 in a window of the
// argument's width (16:9): the share of redraws after the first second that missed the cache,
// and the time between shown frames.
void BM_Playback60Fps(benchmark::State& state) {
    bench::init_dummy_display();
    const uint32_t fps = 60, frames = 600;
    const uint32_t width = uint32_t(state.range(0)), height = width * 9 / 16;
    for (auto _ : state) {
        auto frame_cache = std::make_shared<cache::FrameCache>();
        app::Presentation shown = presentation(frames, fps);
        cache::CacheThread thread(frame_cache, cache::render_from(shown.source), {frames, 30, 30});
        app::PlayerApp app(std::move(shown), frame_cache, [&](const cache::CacheRequest& r) { return thread.request(r); },
                           false);
        Driver driver(app);
        driver.width = width;
        driver.height = height;
        Clock::time_point start{};
        uint32_t last_shown = UINT32_MAX;
        std::vector<Clock::time_point> shown_at;
        int after_first_second = 0, misses = 0;
        driver.on_redraw = [&](window::WindowSystem&, window::WindowId) {
            if (start == Clock::time_point{} || app.current() == last_shown) return;
            last_shown = app.current();
            const Clock::time_point now = Clock::now();
            shown_at.push_back(now);
            if (now - start >= 1s) {
                ++after_first_second;
                if (!frame_cache->find(app.current(), width, height)) ++misses;
            }
        };
        driver.on_wait = [&](window::WindowSystem& ws) {
            if (start == Clock::time_point{}) {
                start = Clock::now();
                app.key_pressed(ws, app.windows().begin()->first, window::Key::Right);
            } else if (app.paused() || Clock::now() - start > 12s) {
                ws.stop();
            }
        };
        auto ran = window::run_sdl_event_loop(driver);
        if (!ran.ok()) state.SkipWithError(ran.error().message.c_str());

        std::vector<double> intervals, jitter;
        const double period_ms = 1000.0 / fps;
        for (size_t i = 1; i < shown_at.size(); ++i) {
            const double ms = std::chrono::duration<double, std::milli>(shown_at[i] - shown_at[i - 1]).count();
            intervals.push_back(ms);
            jitter.push_back(std::abs(ms - period_ms));
        }
        state.counters["frames_shown"] = double(shown_at.size());
        state.counters["miss_pct_after_1s"] = after_first_second ? 100.0 * misses / after_first_second : 0;
        state.counters["interval_p50_ms"] = percentile(intervals, 0.5);
        state.counters["interval_p99_ms"] = percentile(intervals, 0.99);
        state.counters["jitter_p99_ms"] = percentile(jitter, 0.99);
        state.counters["period_ms"] = period_ms;
        state.counters["redraw_p50_ms"] = percentile(driver.redraw_ms, 0.5);
        state.counters["redraw_p99_ms"] = percentile(driver.redraw_ms, 0.99);
        state.counters["redraws"] = double(driver.redraw_ms.size());
    }
}
BENCHMARK(BM_Playback60Fps)->ArgName("window_width")->Arg(1920)->Arg(960)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Notes of about `bytes` bytes: sentences of ordinary words, split into paragraphs of ten.
std::vector<engine::document::Note> notes_of(size_t bytes) {
    std::vector<engine::document::Note> notes;
    if (bytes == 0) return notes;
    const std::string sentence = "Three shapes slide in and settle in a row, then the code appears line by line. ";
    std::string text;
    for (size_t i = 0; text.size() < bytes; ++i) {
        text += sentence;
        if (i % 10 == 9) text += "\n";
    }
    notes.push_back({0, 0, std::move(text)});
    return notes;
}

// One redraw of a full-HD window: a clean window copying a cached frame, or a presenter window
// rendering its frame and two short notes, or notes of `notes_bytes` bytes (0: none, and the
// frame fills the window).
void redraw_benchmark(benchmark::State& state, bool notes, std::optional<size_t> notes_bytes = std::nullopt) {
    bench::init_dummy_display();
    auto frame_cache = std::make_shared<cache::FrameCache>();
    app::Presentation shown =
        notes_bytes ? presentation(10, 60, notes_of(*notes_bytes))
                    : presentation(10, 60, {{0, 0, "Three shapes slide in and settle in a row."},
                                            {0, 0, "Then the code appears, line by line."}});
    if (!notes) {
        std::vector<uint32_t> words(size_t(kWidth) * kHeight);
        auto scene = shown.source.build_scene(0);
        (void)renderer_raster::render::render_scene_to_buffer(*scene, kWidth, kHeight, words);
        frame_cache->set_size(kWidth, kHeight);
        frame_cache->insert_and_evict({{0, std::make_shared<const std::vector<uint32_t>>(std::move(words))}}, 0, 0);
    }
    app::PlayerApp app(std::move(shown), frame_cache, [](const cache::CacheRequest&) { return true; }, notes);
    Driver driver(app);
    driver.on_wait = [&](window::WindowSystem& ws) {
        window::WindowId id = std::prev(app.windows().end())->first;  // the presenter in twin view
        if (!notes && !frame_cache->find(0, kWidth, kHeight)) state.SkipWithError("no cache hit");
        for (auto _ : state) app.redraw_requested(ws, id);
        ws.stop();
    };
    auto ran = window::run_sdl_event_loop(driver);
    if (!ran.ok()) state.SkipWithError(ran.error().message.c_str());
}

void BM_RedrawCacheHitFullHd(benchmark::State& state) { redraw_benchmark(state, false); }
BENCHMARK(BM_RedrawCacheHitFullHd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RedrawNotesWindowFullHd(benchmark::State& state) { redraw_benchmark(state, true); }
BENCHMARK(BM_RedrawNotesWindowFullHd)->Unit(benchmark::kMillisecond)->UseRealTime();

// A presenter window's redraw with no notes (the frame fills the window) against notes of 1 MiB
// in the shown section: what long notes add to every redraw.
void BM_RedrawLongNotesFullHd(benchmark::State& state) { redraw_benchmark(state, true, size_t(state.range(0))); }
BENCHMARK(BM_RedrawLongNotesFullHd)->ArgName("notes_bytes")->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// What entering a cue section costs a presenter window once: its notes strip built for a
// full-HD window (1920 × 237) from notes of the argument's size.
void BM_NotesStripBuild(benchmark::State& state) {
    bench::init_dummy_display();
    const auto notes = notes_of(size_t(state.range(0)));
    // Each build starts a character further on, so that no laid-out line is found cached.
    size_t start = 0;
    for (auto _ : state) {
        const std::string_view text = std::string_view(notes.front().text).substr(start++ % 512);
        benchmark::DoNotOptimize(notes::build_notes_scene({&text, 1}, kWidth, 237));
    }
}
BENCHMARK(BM_NotesStripBuild)->ArgName("notes_bytes")->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Notes that no line break can split or that have no width, after four letters: 10 MB and
// 100 KB of one letter, 2,000,000 zero-width spaces, and the most costly kind that a strip keeps
// whole: lines of 1,100 narrow letters (a third of them on the strip, the rest past its edge).
std::string hostile_note(int64_t kind) {
    if (kind == 0) return "AAAA" + std::string(size_t(10) << 20, 'x');
    if (kind == 1) return "AAAA" + std::string(size_t(100) << 10, 'x');
    std::string text = "AAAA";
    if (kind == 2)
        for (int i = 0; i < 2000000; ++i) text += "\u200b";
    for (int line = 0; kind == 3 && line < 1000; ++line) text += "\n" + std::string(1100, 'i');
    return text;
}

// What entering a cue section with such a note costs a presenter window: its full-HD strip
// (1920 × 237) built and drawn, as the window does once per section and size.
void BM_HostileNotesStrip(benchmark::State& state) {
    bench::init_dummy_display();
    std::string note = hostile_note(state.range(0));
    renderer_raster::render::FramePipeline pipeline;
    std::vector<uint32_t> words(size_t(kWidth) * 237);
    uint32_t round = 0;
    for (auto _ : state) {
        // New first letters each time, so that no laid-out line is found cached.
        for (uint32_t i = 0, n = round++; i < 4; ++i, n /= 26) note[i] = char('A' + n % 26);
        const std::string_view text = note;
        const auto strip = notes::build_notes_scene({&text, 1}, kWidth, 237);
        if (!pipeline.render_to_buffer(strip, kWidth, 237, words).ok()) state.SkipWithError("strip not drawn");
    }
}
BENCHMARK(BM_HostileNotesStrip)->ArgName("note")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// What a cache miss costs the main thread: evaluating and rendering one full-HD frame.
void BM_MissFullHd(benchmark::State& state) {
    bench::init_dummy_display();
    app::Presentation shown = presentation(600, 60);
    std::vector<uint32_t> words(size_t(kWidth) * kHeight);
    uint32_t frame = 0;
    for (auto _ : state) {
        auto scene = shown.source.build_scene(frame++ % 600);
        if (state.range(0)) (void)renderer_raster::render::render_scene_to_buffer(*scene, kWidth, kHeight, words);
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BM_MissFullHd)->ArgName("render")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
