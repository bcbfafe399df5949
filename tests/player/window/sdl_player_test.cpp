// The player on SDL's real event loop with the `dummy` video driver: keys pushed as SDL events,
// pixels read back from the window surfaces.

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/files.h"
#include "player/app/presentation_support.h"
#include "player/app/run_player.h"
#include "player/create/create_package.h"
#include "player/open/open_player.h"
#include "player/package_support.h"
#include "player/window/sdl_event_loop.h"
#include "renderer_core/support/test_fonts.h"
#include "renderer_raster/png/png_encoder.h"
#include "renderer_raster/render/pixmap.h"
#include "renderer_raster/render/raster_renderer.h"

namespace player::testing {
namespace {

using Step = std::function<void(window::WindowSystem&, app::PlayerApp&)>;

// Forwards every call to the player and runs one step of a script each time the loop is about
// to sleep; the loop is stopped when the script ends or a check has failed.
class Scripted final : public window::EventHandler {
public:
    Scripted(app::PlayerApp& app, std::vector<Step> steps) : app_(app), steps_(std::move(steps)) {}

    void ready(window::WindowSystem& ws) override { app_.ready(ws); }
    void close_requested(window::WindowSystem& ws, window::WindowId id) override { app_.close_requested(ws, id); }
    void key_pressed(window::WindowSystem& ws, window::WindowId id, window::Key key) override {
        app_.key_pressed(ws, id, key);
    }
    void redraw_requested(window::WindowSystem& ws, window::WindowId id) override {
        app_.redraw_requested(ws, id);
    }
    window::Wait before_wait(window::WindowSystem& ws) override {
        window::Wait wait = app_.before_wait(ws);
        if (next_ < steps_.size() && !::testing::Test::HasFailure())
            steps_[next_++](ws, app_);
        else
            ws.stop();
        return wait;
    }

private:
    app::PlayerApp& app_;
    std::vector<Step> steps_;
    size_t next_ = 0;
};

void push_key(SDL_Scancode code, window::WindowId window, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = code;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

window::WindowId window_titled(const char* title) {
    for (uint32_t id = 1; id < 16; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id); w && std::string(SDL_GetWindowTitle(w)) == title) return id;
    return 0;
}

std::vector<uint32_t> surface_words(window::WindowId id) {
    SDL_Surface* s = SDL_GetWindowSurface(SDL_GetWindowFromID(id));
    EXPECT_EQ(s->format->format, SDL_PIXELFORMAT_RGB888);
    std::vector<uint32_t> words;
    for (int y = 0; y < s->h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch);
        words.insert(words.end(), row, row + s->w);
    }
    return words;
}

class SdlPlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        test_support::init_test_resources();
    }
};

TEST_F(SdlPlayer, KeysMoveTheFrameAndEscapeQuitsLeavingNothingBehind) {
    auto images = base::TempDir::create("velloran-player-test-");
    ASSERT_TRUE(images.ok()) << images.error().message;
    const std::filesystem::path images_dir = images->path();
    ASSERT_TRUE(base::write_file(images_dir / "image.png", std::vector<uint8_t>{1, 2, 3}).ok());

    // 1 fps, so the clock never steps while the script runs.
    app::Presentation shown = presentation(10, {6}, {}, 1);
    const app::Presentation reference = presentation(10);
    auto frame_words = [&](uint32_t frame, uint32_t w, uint32_t h) {
        std::vector<uint32_t> words(size_t(w) * h);
        auto scene = reference.source.build_scene(frame);
        EXPECT_TRUE(renderer_raster::render::render_scene_to_buffer(*scene, w, h, words).ok());
        return words;
    };

    window::WindowId main = 0, presenter = 0;
    std::vector<Step> script = {
        [&](window::WindowSystem& ws, app::PlayerApp&) {
            main = window_titled("Velloran Player");
            presenter = window_titled("Velloran Player — Presenter");
            ASSERT_NE(main, 0u);
            ASSERT_NE(presenter, 0u);
            // The dummy display is 1024 × 768: windows of half that.
            EXPECT_EQ(ws.inner_size(main), (window::Size{512, 384}));
            EXPECT_EQ(ws.inner_size(presenter), (window::Size{512, 384}));
            EXPECT_EQ(surface_words(main), frame_words(0, 512, 384));
            push_key(SDL_SCANCODE_RIGHT, main);        // plays forwards: frame 1
            push_key(SDL_SCANCODE_RIGHT, main, true);  // a repeat: jumps to the cue at 6
        },
        [&](window::WindowSystem& ws, app::PlayerApp& app) {
            EXPECT_EQ(app.current(), 6u);
            EXPECT_TRUE(app.paused());
            EXPECT_EQ(surface_words(main), frame_words(6, 512, 384));
            // The presenter window has no notes here, so its frame fills it too.
            EXPECT_EQ(surface_words(presenter), frame_words(6, 512, 384));
            push_key(SDL_SCANCODE_F5, main);
            (void)ws;
        },
        [&](window::WindowSystem& ws, app::PlayerApp&) {
            EXPECT_TRUE(ws.is_fullscreen(main));
            push_key(SDL_SCANCODE_ESCAPE, main);  // leaves fullscreen
        },
        [&](window::WindowSystem& ws, app::PlayerApp&) {
            EXPECT_FALSE(ws.is_fullscreen(main));
            push_key(SDL_SCANCODE_ESCAPE, main);  // ends the player
        },
        [&](window::WindowSystem&, app::PlayerApp&) { ADD_FAILURE() << "the second Escape did not end the loop"; },
    };

    auto ended = app::run_player(std::move(shown), std::move(*images), {30, 30, true},
                                 [&](window::EventHandler& handler) {
                                     Scripted scripted(dynamic_cast<app::PlayerApp&>(handler), script);
                                     return window::run_sdl_event_loop(scripted);
                                 });
    ASSERT_TRUE(ended.ok()) << ended.error().message;
    EXPECT_EQ(*ended, app::PlayerEnd::Closed);
    EXPECT_FALSE(std::filesystem::exists(images_dir));
}

TEST_F(SdlPlayer, OpenPlayerRemovesTheExtractionDirectoryWhenItEnds) {
    WorkDir work;
    const auto image = work.write("pic.png", "not really a PNG");
    const auto doc = work.write("doc.json", image_document({"\"" + image.string() + "\""}, 3));
    const auto package = work.path() / "show.vlpkg";
    ASSERT_TRUE(create::create_package(std::vector<std::filesystem::path>{doc}, 30, package).ok());

    // Escape on no window of the player's ends it as soon as the loop runs.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    push_key(SDL_SCANCODE_ESCAPE, 0);
    auto ended = open::open_player(package, 30, 30, true);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    ASSERT_TRUE(ended.ok()) << ended.error().message;
    EXPECT_EQ(*ended, app::PlayerEnd::Closed);
    EXPECT_TRUE(files_below(work.tmp()).empty());
}

TEST_F(SdlPlayer, AnImageNamedWithEscapesInItsDocumentIsShown) {
    WorkDir work;
    // A blue image under a non-ASCII name, which Python's json.dumps writes as a \u escape.
    auto blue = renderer_raster::render::Pixmap::create_filled(16, 9, 0xff0000ffu);
    auto png = renderer_raster::png::encode_png(*blue);
    ASSERT_TRUE(png.ok());
    work.write("img/bild_\u00fc.png", std::string(png->begin(), png->end()));
    const auto doc = work.write("doc.json", R"({"scenes":[{"name":"s","width":16,"height":9,"background":"#000000",
        "frames":2,"children":[0],"nodes":[{"kind":"image","file":"img/bild_\u00fc.png","w":16,"h":9}]}]})");
    ASSERT_TRUE(create::create_package(std::vector<std::filesystem::path>{doc}, 30, "show.vlpkg").ok());
    // Only the package's copy is left to be found.
    std::filesystem::remove("img/bild_\u00fc.png");

    std::vector<uint32_t> shown;
    std::vector<Step> script = {[&](window::WindowSystem&, app::PlayerApp&) {
        shown = surface_words(window_titled("Velloran Player"));
        push_key(SDL_SCANCODE_ESCAPE, window_titled("Velloran Player"));
    }};
    auto ended = open::open_player_with("show.vlpkg", {30, 30, false}, [&](window::EventHandler& handler) {
        Scripted scripted(dynamic_cast<app::PlayerApp&>(handler), script);
        return window::run_sdl_event_loop(scripted);
    });
    ASSERT_TRUE(ended.ok()) << ended.error().message;
    EXPECT_EQ(*ended, app::PlayerEnd::Closed);
    // The 512 × 384 window shows the 16:9 frame between bars; the image fills the frame.
    ASSERT_EQ(shown.size(), 512u * 384u);
    for (auto [x, y] : {std::pair{256, 192}, std::pair{10, 120}, std::pair{500, 260}})
        EXPECT_EQ(shown[size_t(y) * 512 + x], 0x0000ffu) << x << "," << y;
    EXPECT_TRUE(files_below(work.tmp()).empty());
}

}  // namespace
}  // namespace player::testing
