// Headless playback of a slide holding a camera photo (4000 × 3000 pixels drawn at 1600 × 900)
// against the same slide with a 200 × 150 image, on SDL's dummy video driver: the frames shown a
// second at 30 frames a second, with the lookahead cache rendering on its worker threads.

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "base/temp_dir.h"
#include "player/dummy_display.h"
#include "player/app/player_app.h"
#include "player/cache/cache_thread.h"
#include "player/window/sdl_event_loop.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_raster/png/png_encoder.h"

namespace {

using namespace player;
using namespace std::chrono_literals;
using window::Clock;

// Used for both the scene and the window, so the two have the same size and the image is drawn at
// the 1600 × 900 the scene gives it.
constexpr uint32_t kWidth = 1920, kHeight = 1080;

// A photo-like PNG: smooth colour fields with grain.
void write_photo(const std::string& path, uint32_t w, uint32_t h) {
    auto pm = renderer_raster::render::Pixmap::create(w, h);
    std::mt19937 rng(3);
    for (uint32_t y = 0; y < h; ++y) {
        auto row = pm->row(y);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t g = rng() % 9;
            // No channel leaves 0–255, so the shifts below cannot spill into a neighbour: red
            // peaks at 90 + 119 + 8 = 217, green at 207, and blue falls from 200 to 101 before the
            // grain. Blue cannot wrap below zero because x < w. The same grain goes to all three,
            // so it varies brightness rather than hue.
            const uint32_t r = 90 + 120 * x / w + g, gr = 60 + 140 * y / h + g, b = 200 - 100 * x / w + g;
            row[x] = 0xFF000000u | r << 16 | gr << 8 | b;
        }
    }
    auto png = renderer_raster::png::encode_png(*pm);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

// The image slides from x = 120 to 200 across the whole scene, so consecutive frames differ and
// cannot be one still picture. `frames` must be at least 2 to keep the last key, at frames - 1,
// apart from the first.
app::Presentation presentation(const std::string& image, uint32_t frames, uint32_t fps) {
    const std::string doc = fmt::format(
        R"({{"scenes": [{{"name": "photo", "width": {}, "height": {}, "frames": {}, "background": "#202020",
        "children": [0], "nodes": [{{"kind": "image", "file": "{}", "y": 90, "w": 1600, "h": 900,
        "x": {{"k": [[0, 120], [{}, 200, "linear"]]}}}}]}}]}})",
        kWidth, kHeight, frames, image, frames - 1);
    auto def = engine::document::AnimationDef::from_json(doc);
    if (!def.ok()) throw std::runtime_error(def.error().message);
    auto defs = std::make_shared<std::vector<engine::document::AnimationPtr>>(1, *def);
    // One entry for the one document in `defs`; the segment below then covers its whole range from
    // 0 to `frames`.
    const uint32_t counts[] = {frames};
    app::Presentation p;
    p.source = {defs, std::make_shared<const open::FrameTable>(counts)};
    p.segments.push_back({{}, {}, 0, frames});
    p.fps = fps;
    p.base_size = {kWidth, kHeight};
    return p;
}

// Passes each window event on to the app and gives the benchmark two places to look in. An unset
// hook is skipped. The app is held by reference and has to outlive the driver.
struct Driver final : window::EventHandler {
    app::PlayerApp& app;
    std::function<void()> on_redraw;
    std::function<void(window::WindowSystem&)> on_wait;
    explicit Driver(app::PlayerApp& a) : app(a) {}
    void ready(window::WindowSystem& ws) override {
        app.ready(ws);
        // Has to follow app.ready(), since the windows listed here are looked up by the ids the
        // app reports.
        for (const auto& [id, w] : app.windows()) SDL_SetWindowSize(SDL_GetWindowFromID(id), int(kWidth), int(kHeight));
    }
    void close_requested(window::WindowSystem& ws, window::WindowId id) override { app.close_requested(ws, id); }
    void key_pressed(window::WindowSystem& ws, window::WindowId id, window::Key key) override {
        app.key_pressed(ws, id, key);
    }
    void redraw_requested(window::WindowSystem& ws, window::WindowId id) override {
        // Runs before the app handles the redraw, so the hook sees the frame number as it stands
        // when drawing is about to begin.
        if (on_redraw) on_redraw();
        app.redraw_requested(ws, id);
    }
    window::Wait before_wait(window::WindowSystem& ws) override {
        window::Wait wait = app.before_wait(ws);
        if (on_wait) on_wait(ws);
        return wait;
    }
};

// 8 s of 30 fps playback (after a second to fill the cache): frames shown a second.
void BM_PhotoPlayback30Fps(benchmark::State& state) {
    bench::init_dummy_display();
    const uint32_t fps = 30, frames = 300;
    auto dir = base::TempDir::create("velloran-photo-bench-");
    if (!dir.ok()) return state.SkipWithError(dir.error().message.c_str());
    const uint32_t w = uint32_t(state.range(0)), h = w * 3 / 4;
    const std::string image = (dir->path() / "image.png").string();
    write_photo(image, w, h);
    for (auto _ : state) {
        // Starts each run without decoded images, so neither image size profits from an earlier
        // run.
        renderer_core::image_cache::clear_image_cache();
        auto frame_cache = std::make_shared<cache::FrameCache>();
        app::Presentation shown = presentation(image, frames, fps);
        // render_from() reads `shown` before the next statement moves it away. The app's callback
        // refers to `thread`, so the thread is declared first and destroyed after the app.
        cache::CacheThread thread(frame_cache, cache::render_from(shown.source), {frames, 30, 30});
        app::PlayerApp app(std::move(shown), frame_cache, [&](const cache::CacheRequest& r) { return thread.request(r); },
                           false);
        Driver driver(app);
        Clock::time_point start{};
        uint32_t last_shown = UINT32_MAX;
        int shown_after_1s = 0;
        driver.on_redraw = [&] {
            // An unset start time means playback has not begun. Repeated redraws of one frame
            // count once, and last_shown is kept up to date during the first second too, although
            // nothing is counted then.
            if (start == Clock::time_point{} || app.current() == last_shown) return;
            last_shown = app.current();
            if (Clock::now() - start >= 1s) ++shown_after_1s;
        };
        driver.on_wait = [&](window::WindowSystem& ws) {
            // The first wait starts the clock and sends the Right key that sets playback going.
            // Later waits stop the loop after 9 s, or earlier if the app is paused; 300 frames at
            // 30 fps last 10 s, so the slide does not run out first.
            if (start == Clock::time_point{}) {
                start = Clock::now();
                app.key_pressed(ws, app.windows().begin()->first, window::Key::Right);
            } else if (app.paused() || Clock::now() - start > 9s) {
                ws.stop();
            }
        };
        auto ran = window::run_sdl_event_loop(driver);
        if (!ran.ok()) state.SkipWithError(ran.error().message.c_str());
        // Takes off the uncounted first second: 240 frames in a 9 s run give 240 / 8 = 30. A run
        // that ends within that second leaves zero or less, and the rate is then reported as 0.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count() - 1.0;
        state.counters["shown_fps"] = seconds > 0 ? shown_after_1s / seconds : 0;
        state.counters["target_fps"] = fps;
    }
}
// One iteration, because each is a playback in real time lasting about nine seconds.
BENCHMARK(BM_PhotoPlayback30Fps)->ArgName("image_width")->Arg(200)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
