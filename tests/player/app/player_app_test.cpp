/*
 * Drives the player through key presses, clock wake-ups and redraw requests on an in-memory window
 * shell, then checks playback state, window state and drawn pixels. The Player helper opens the
 * app as it is built, with a clock the test moves by hand and a callback that records cache
 * requests. A key press leaves redraw requests queued in the shell, and nothing is drawn until a
 * test calls deliver_redraws, so pixel checks must deliver first. Expected pixels come from
 * calling the renderer directly, apart from the app. The layout tests call the sizing functions
 * with no player at all.
 */
#include "player/app/player_app.h"

#include <gtest/gtest.h>

#include "player/app/fake_window_system.h"
#include "player/app/presentation_support.h"
#include "player/app/window_layout.h"
#include "player/notes/notes.h"
#include "renderer_core/support/test_fonts.h"
#include "renderer_raster/render/raster_renderer.h"

namespace player::testing {
namespace {

using app::PlayerApp;
using window::Clock;
using window::Key;
using namespace std::chrono_literals;

// Folds the app's two flags into one choice. Backwards and Forwards both mean playing, and a
// paused start set through this enum faces forwards.
enum class State { Paused, Forwards, Backwards };

// A player on a fake shell with a hand-moved clock, recording its cache requests.
struct Player {
    explicit Player(app::Presentation p, bool twin_view = false,
                    std::shared_ptr<cache::FrameCache> frame_cache = std::make_shared<cache::FrameCache>())
        : cache(std::move(frame_cache)),
          app(std::move(p), cache,
              [this](const cache::CacheRequest& r) {
                  // The request is recorded and nothing is rendered for it, so this callback puts
                  // no frames into the cache.
                  requests.push_back(r);
                  return true;
              },
              twin_view, [this] { return now; }) {
        // Must be set before ready, which sizes the windows from it: half of 256 × 144 gives 128 ×
        // 72.
        ws.primary = window::Size{256, 144};  // windows of 128 × 72
        app.ready(ws);
        // Drops whatever redraws opening asked for, so that a test counts the ones it causes
        // itself.
        ws.redraws.clear();
    }

    // Writes the state directly, in the order current, paused, reverse. No key is handled, so no
    // redraw is queued and no stop is checked on the way in.
    void enter(uint32_t frame, State state) {
        app.state() = {frame, state == State::Paused, state == State::Backwards};
    }
    void press(Key key) { app.key_pressed(ws, main(), key); }
    // The fake hands out rising ids and keeps windows in an ordered map, so the first entry is the
    // first window opened. At least one window must exist.
    window::WindowId main() const { return ws.windows.begin()->first; }

    // Members are initialised in the order declared here, whatever the constructor's list says.
    // The cache must stay above app, which is given a copy of the pointer, and now, requests and
    // ws must be alive before ready runs. The two lambdas hold this, so a copied or moved Player
    // would still reach into the old one.
    Clock::time_point now = Clock::time_point(1h);
    std::vector<cache::CacheRequest> requests;
    std::shared_ptr<cache::FrameCache> cache;
    FakeWindowSystem ws;
    PlayerApp app;

};

TEST(PlayerApp, OpensPausedOnFrameZeroForwards) {
    Player p(presentation(100));
    EXPECT_EQ(p.app.current(), 0u);
    EXPECT_TRUE(p.app.paused());
    EXPECT_FALSE(p.app.reverse());
}

// A starting point and a key, followed by the frame and flags expected after that single press.
struct KeyCase {
    const char* name;
    State state;
    uint32_t start;
    Key key;
    uint32_t current;
    bool paused;
    bool reverse;
};

// The rows show one pattern for the arrows: when paused they step one frame and start playing,
// against the direction of play they turn round without moving, and along it they jump to the next
// stop in that direction and pause. With no cue left the jump ends at frame 99 or frame 0.
TEST(PlayerApp, KeyTableInEachState) {
    // Cue stops at 20 and 60 in 100 frames.
    const KeyCase cases[] = {
        {"End paused", State::Paused, 40, Key::End, 99, true, false},
        {"End forwards", State::Forwards, 40, Key::End, 99, true, false},
        {"End backwards keeps direction", State::Backwards, 40, Key::End, 99, true, true},
        {"Home paused", State::Paused, 40, Key::Home, 0, true, false},
        {"Home forwards", State::Forwards, 40, Key::Home, 0, true, false},
        {"Home backwards", State::Backwards, 40, Key::Home, 0, true, true},
        {"Right paused plays and steps", State::Paused, 40, Key::Right, 41, false, false},
        {"PageDown paused", State::Paused, 40, Key::PageDown, 41, false, false},
        {"Right paused steps onto a cue", State::Paused, 19, Key::Right, 20, true, false},
        {"Right forwards jumps to next cue", State::Forwards, 40, Key::Right, 60, true, false},
        {"Right backwards turns forwards", State::Backwards, 40, Key::Right, 40, false, false},
        {"Left paused plays backwards", State::Paused, 40, Key::Left, 39, false, true},
        {"PageUp paused", State::Paused, 40, Key::PageUp, 39, false, true},
        {"Left paused on frame 0", State::Paused, 0, Key::Left, 0, true, true},
        {"Left forwards turns backwards", State::Forwards, 40, Key::Left, 40, false, true},
        {"Left backwards jumps to previous cue", State::Backwards, 40, Key::Left, 20, true, true},
        {"PageUp backwards, no cue before", State::Backwards, 10, Key::PageUp, 0, true, true},
        {"Right forwards, no cue after", State::Forwards, 70, Key::Right, 99, true, false},
        {"other keys do nothing", State::Forwards, 40, Key::Other, 40, false, false},
    };
    // Each row gets a fresh player, so the state left by one key cannot reach the next row.
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Player p(presentation(100, {20, 60}));
        p.enter(c.start, c.state);
        p.ws.redraws.clear();
        p.press(c.key);
        EXPECT_EQ(p.app.current(), c.current);
        EXPECT_EQ(p.app.paused(), c.paused);
        EXPECT_EQ(p.app.reverse(), c.reverse);
        // Without twin view there is one window, so a redraw of all windows is one request.
        EXPECT_EQ(p.ws.redraws.size(), c.key == Key::Other ? 0u : 1u) << "every window redraws";
    }
}

// The two ends differ: stepping 98 to 99 keeps playing and takes one more step to pause, while
// stepping 1 to 0 backwards pauses at once.
TEST(PlayerApp, AdvanceStopsOnCuesPausesLastFrameAndFrameZero) {
    struct Case {
        const char* name;
        State state;
        uint32_t start;
        uint32_t current;
        bool paused;
    };
    const Case cases[] = {
        {"forwards onto a cue", State::Forwards, 19, 20, true},
        {"forwards onto a pause stop", State::Forwards, 49, 50, true},
        {"forwards between stops", State::Forwards, 30, 31, false},
        {"forwards reaches the last frame without pausing", State::Forwards, 98, 99, false},
        {"backwards onto a cue", State::Backwards, 21, 20, true},
        {"backwards onto a pause stop", State::Backwards, 51, 50, true},
        {"backwards onto frame 0", State::Backwards, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument gives the cue stops and the third the pause stops. Both halt play in
        // either direction.
        Player p(presentation(100, {20}, {50}));
        p.enter(c.start, c.state);
        p.app.advance_frame();
        EXPECT_EQ(p.app.current(), c.current);
        EXPECT_EQ(p.app.paused(), c.paused);
    }
    Player last(presentation(100));
    last.enter(99, State::Forwards);
    last.app.advance_frame();
    EXPECT_EQ(last.app.current(), 99u) << "the step after the last frame only pauses";
    EXPECT_TRUE(last.app.paused());
}

// With 100 frames the last is 99, so the next cue after 40, at 150, has to be cut down to 99.
TEST(PlayerApp, CuePastTheEndJumpsToLastFrame) {
    // A cue frame longer than its scene lands past the timeline.
    Player p(presentation(100, {30, 150}));
    p.enter(40, State::Forwards);
    p.press(Key::Right);
    EXPECT_EQ(p.app.current(), 99u);
    EXPECT_TRUE(p.app.paused());
    p.ws.deliver_redraws(p.app);  // draws frame 99, not 150
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0].frame, 99u);
    // From the last frame the previous cue is the one inside the timeline.
    p.press(Key::Left);
    // The press above found the player paused at 99, so it stepped to 98 and began playing
    // backwards. This one goes along the direction of play and therefore jumps to the cue at 30.
    p.press(Key::Left);
    EXPECT_EQ(p.app.current(), 30u);
}

// The period is a second divided by the rate, rounded to the nearest nanosecond: at 24 fps
// 41,666,666.67 becomes 41,666,667, and at 30 fps 33,333,333.33 becomes 33,333,333. Zero fps would
// otherwise divide by zero.
TEST(PlayerApp, PeriodFollowsFpsWithZeroAsOne) {
    EXPECT_EQ(Player(presentation(10, {}, {}, 30)).app.period(), 33'333'333ns);
    EXPECT_EQ(Player(presentation(10, {}, {}, 24)).app.period(), 41'666'667ns);
    EXPECT_EQ(Player(presentation(10, {}, {}, 0)).app.period(), 1s);
}

TEST(PlayerApp, ClockStepsOncePerWakeUpMeasuredFromTheLastStep) {
    Player p(presentation(100, {}, {}, 30));
    EXPECT_FALSE(p.app.before_wait(p.ws).until) << "paused: wait for events";
    p.press(Key::Right);  // frame 1, playing; the keys leave the clock's last step alone
    p.ws.redraws.clear();

    p.now += 10s;  // a very late wake-up
    window::Wait wait = p.app.before_wait(p.ws);
    EXPECT_EQ(p.app.current(), 2u) << "no catching up";
    EXPECT_EQ(p.ws.redraws.size(), 1u);
    ASSERT_TRUE(wait.until);
    // The next deadline counts from the actual wake-up and not from when the step was due, so
    // lateness is dropped.
    EXPECT_EQ(*wait.until, p.now + p.app.period());

    // 20 ms is less than the 33.3 ms period. The deadline is still the last step plus one period,
    // so an early wake-up must not push it back.
    p.now += 20ms;  // early: no step, same deadline
    wait = p.app.before_wait(p.ws);
    EXPECT_EQ(p.app.current(), 2u);
    EXPECT_EQ(*wait.until, p.now - 20ms + p.app.period());

    // Wake-ups 50 ms apart at 30 fps: one frame each.
    for (int i = 0; i < 5; ++i) {
        p.now += 50ms;
        p.app.before_wait(p.ws);
    }
    // The first of the five wake-ups comes 70 ms after the last step and the others 50 ms apart,
    // so each is due and steps once, taking frame 2 to 7. Carrying the lateness over would have
    // gone further.
    EXPECT_EQ(p.app.current(), 7u);
}

// Three frames end at frame 2. The key goes to 1, the first wake-up to 2 still playing, and the
// second stays on 2 and pauses.
TEST(PlayerApp, ClockPausesOnTheLastFrameAndRedraws) {
    Player p(presentation(3, {}, {}, 30));
    p.press(Key::Right);
    p.now += 1s;
    p.app.before_wait(p.ws);
    EXPECT_EQ(p.app.current(), 2u);
    EXPECT_FALSE(p.app.paused());
    p.ws.redraws.clear();
    p.now += 1s;
    // The wake-up that pauses still returns a deadline. The wait without one begins at the
    // following call.
    EXPECT_TRUE(p.app.before_wait(p.ws).until);
    EXPECT_TRUE(p.app.paused());
    EXPECT_EQ(p.ws.redraws.size(), 1u) << "a step that only pauses still redraws";
    EXPECT_FALSE(p.app.before_wait(p.ws).until);
}

TEST(PlayerApp, EscapeLeavesFullscreenThenQuits) {
    Player p(presentation(10), true);
    const auto main = p.main();
    // The presenter is opened second and so has the next id. This needs twin view, as with one
    // window there is no second entry to read.
    const auto presenter = std::next(p.ws.windows.begin())->first;
    p.app.key_pressed(p.ws, presenter, Key::F5);
    EXPECT_TRUE(p.ws.windows[presenter].fullscreen);
    p.app.key_pressed(p.ws, presenter, Key::F5);
    EXPECT_TRUE(p.ws.windows[presenter].fullscreen) << "F5 does not toggle";
    p.app.key_pressed(p.ws, presenter, Key::Escape);
    EXPECT_FALSE(p.ws.windows[presenter].fullscreen);
    EXPECT_FALSE(p.ws.stopped);

    p.app.key_pressed(p.ws, presenter, Key::F5);
    // The presenter is fullscreen again here, but Escape is judged by the window that received it,
    // and the main window is not fullscreen.
    p.app.key_pressed(p.ws, main, Key::Escape);
    EXPECT_TRUE(p.ws.stopped) << "Escape outside fullscreen ends the player whatever the other window does";

    Player unknown(presentation(10));
    // No window has id 777. The fake looks windows up with at(), which throws for an unknown id,
    // so the app has to handle these keys without asking about that window's fullscreen state or
    // changing it.
    unknown.app.key_pressed(unknown.ws, 777, Key::F5);
    unknown.app.key_pressed(unknown.ws, 777, Key::N);
    EXPECT_FALSE(unknown.ws.stopped);
    unknown.app.key_pressed(unknown.ws, 777, Key::Escape);
    EXPECT_TRUE(unknown.ws.stopped);
}

TEST(PlayerApp, NFlipsNotesOfThatWindowOnly) {
    Player p(presentation(10), true);
    const auto main = p.main();
    p.app.key_pressed(p.ws, main, Key::N);
    EXPECT_TRUE(p.app.windows().at(main).show_notes);
    // Unlike the playback keys, N redraws just the window it changed. The exact comparison relies
    // on the constructor having emptied the list.
    EXPECT_EQ(p.ws.redraws, std::vector<window::WindowId>{main});
    EXPECT_TRUE(std::next(p.app.windows().begin())->second.show_notes);
}

TEST(PlayerApp, CloseRequestOnAnyWindowStops) {
    Player p(presentation(10), true);
    p.app.close_requested(p.ws, std::next(p.ws.windows.begin())->first);
    EXPECT_TRUE(p.ws.stopped);
}

TEST(WindowLayout, SizeFromMonitorsOrScene) {
    using window::Size;
    // Differs from every monitor size and from their halves, so a result equal to it can only have
    // come from the scene size.
    const Size base{1919, 1081};
    struct Case {
        const char* name;
        std::optional<Size> primary;
        std::vector<Size> monitors;
        Size expected;
    } cases[] = {
        {"primary halved", Size{1920, 1080}, {Size{3840, 2160}}, {960, 540}},
        {"no primary: first listed", std::nullopt, {Size{2560, 1440}, Size{1920, 1080}}, {1280, 720}},
        {"1x1 primary counts as none", Size{1, 1}, {Size{1, 1}, Size{1024, 768}}, {512, 384}},
        {"no monitor: the scene size unhalved", std::nullopt, {}, base},
        {"only placeholders", Size{1, 1}, {Size{0, 0}}, base},
    };
    // A usable primary wins over the list, then the first usable listed monitor, and either is
    // halved. Sizes of 1 × 1 and 0 × 0 are skipped as placeholders.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::choose_window_size(c.primary, c.monitors, base), c.expected);
    }
    // The offset is a quarter of the window size on each axis: 960 / 4 = 240 and 540 / 4 = 135.
    EXPECT_EQ(app::presenter_position({960, 540}), (window::Position{240, 135}));
}

TEST(WindowLayout, StripHeights) {
    // The heights fit 22% rounded down, raised to at least 80, then capped at half the window.
    // 1080 gives 237.6, so 237; 300 gives 66, raised to 80; 100 gives 22, raised to 80 and capped
    // at 50. The cap comes last, so a window one pixel high gets no strip.
    const std::pair<uint32_t, uint32_t> cases[] = {{1080, 237}, {540, 118}, {300, 80}, {100, 50},
                                                   {1000, 220}, {120, 60},  {1, 0}};
    for (auto [h, strip] : cases) EXPECT_EQ(app::strip_height(h), strip) << h;
}

TEST(PlayerApp, TwinViewOpensCleanAndPresenterWindows) {
    Player p(presentation(10), true);
    ASSERT_EQ(p.ws.windows.size(), 2u);
    const auto& main = p.ws.windows.begin()->second;
    const auto& presenter = std::next(p.ws.windows.begin())->second;
    EXPECT_EQ(main.title, "Velloran Player");
    EXPECT_EQ(main.size, (window::Size{128, 72}));
    EXPECT_FALSE(main.position);
    EXPECT_EQ(presenter.title, "Velloran Player — Presenter");
    EXPECT_EQ(presenter.size, (window::Size{128, 72}));
    // A quarter of 128 × 72, while the main window above is left without a position.
    EXPECT_EQ(presenter.position, (window::Position{32, 18}));
    EXPECT_FALSE(p.app.windows().begin()->second.show_notes);
    EXPECT_TRUE(std::next(p.app.windows().begin())->second.show_notes);
}

TEST(PlayerApp, WindowFailuresPrintTheirLineAndStop) {
    for (auto [stage, prefix] : {std::pair{window::CreateStage::Window, "window"},
                                 std::pair{window::CreateStage::GraphicsContext, "graphics context"},
                                 std::pair{window::CreateStage::Surface, "surface"}}) {
        auto cache = std::make_shared<cache::FrameCache>();
        // Built without the Player helper, whose constructor calls ready before a test could queue
        // a failure.
        PlayerApp app(presentation(10), cache, [](auto&) { return true; }, true);
        FakeWindowSystem ws;
        // One queued failure hits the first window asked for, the main one. The presenter then
        // succeeds and is the sole entry in the map.
        ws.failures.push_back({stage, "boom"});
        ::testing::internal::CaptureStderr();
        app.ready(ws);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), fmt::format("error: failed to create {}: boom\n", prefix));
        EXPECT_TRUE(ws.stopped);
        EXPECT_TRUE(app.window_failed());
        ASSERT_EQ(ws.windows.size(), 1u) << "the presenter is still attempted";
        EXPECT_EQ(ws.windows.begin()->second.title, "Velloran Player — Presenter");
    }
}

class PlayerDrawing : public ::testing::Test {
protected:
    // GoogleTest runs this once, before the first test of the suite, so the tests share the
    // initialised resources.
    static void SetUpTestSuite() { test_support::init_test_resources(); }

    // The reference picture: the same frame rendered straight into a buffer, with no window, cache
    // or player state involved.
    static std::vector<uint32_t> rendered(const app::Presentation& p, uint32_t frame, window::Size size) {
        auto scene = p.source.build_scene(frame);
        std::vector<uint32_t> words(size_t(size.width) * size.height);
        // An ASSERT would not compile here, as it returns without a value from a function that
        // must return one. A failed render is reported and the words are still returned.
        EXPECT_TRUE(renderer_raster::render::render_scene_to_buffer(*scene, size.width, size.height, words).ok());
        return words;
    }
};

TEST_F(PlayerDrawing, CleanWindowRendersAMissAndAsksTheCache) {
    Player p(presentation(10));
    p.press(Key::Right);
    // The first key stepped to frame 1 and this one only turns round. Both queued a redraw of the
    // same window, which the fake delivers once, hence the single present below.
    p.press(Key::Left);  // playing backwards on frame 1
    p.ws.deliver_redraws(p.app);
    const auto& w = p.ws.windows.begin()->second;
    EXPECT_EQ(w.presents, 1);
    // The fake fills each buffer with a marker word before handing it out, so pixels left
    // unwritten would show up as a difference.
    EXPECT_EQ(w.pixels, rendered(presentation(10), 1, {128, 72}));
    // The last field is false because the player runs backwards. It is true for a player facing
    // forwards.
    EXPECT_EQ(p.requests, (std::vector<cache::CacheRequest>{{1, 128, 72, false}}));
}

TEST_F(PlayerDrawing, CleanWindowCopiesACacheHitOfItsSize) {
    auto cache = std::make_shared<cache::FrameCache>();
    cache->set_size(128, 72);
    // A flat colour that the frame itself does not have, since frame 0 is black, so finding it in
    // the window proves the pixels were copied and not rendered.
    cache->insert_and_evict({{0, std::make_shared<const std::vector<uint32_t>>(128 * 72, 0x123456)}}, 0, 10);
    Player p(presentation(10), false, cache);
    p.app.request_redraw_all(p.ws);
    p.ws.deliver_redraws(p.app);
    EXPECT_EQ(p.ws.windows.begin()->second.pixels, std::vector<uint32_t>(128 * 72, 0x123456));
    // A hit is reported to the cache side as well, not just a miss.
    EXPECT_EQ(p.requests.size(), 1u);

    p.ws.windows.begin()->second.size = {100, 50};  // resized: the cached size no longer fits
    p.app.request_redraw_all(p.ws);
    p.ws.deliver_redraws(p.app);
    EXPECT_EQ(p.ws.windows.begin()->second.pixels, rendered(presentation(10), 0, {100, 50}));
    // The request carries the window's new size, not the size the cache still holds.
    EXPECT_EQ(p.requests.back(), (cache::CacheRequest{0, 100, 50, true}));
}

TEST_F(PlayerDrawing, EmptyWindowDrawsNothing) {
    Player p(presentation(10));
    // One zero side is enough to make the window empty. Neither a present nor a cache request may
    // follow.
    p.ws.windows.begin()->second.size = {0, 72};
    p.app.request_redraw_all(p.ws);
    p.ws.deliver_redraws(p.app);
    EXPECT_EQ(p.ws.windows.begin()->second.presents, 0);
    EXPECT_TRUE(p.requests.empty());
}

TEST_F(PlayerDrawing, PresenterWindowDrawsNotesOfTheSectionAndSendsNoRequest) {
    app::Presentation with_notes = presentation(10);
    // The section ends on its cue frame: frames 0 to 4 are section 0, and 5 starts section 1.
    with_notes.segments[0].cue_frames = {4};
    with_notes.segments[0].notes = {{0, 0, "First section"}};
    Player p(std::move(with_notes), true);
    const auto presenter = std::next(p.ws.windows.begin())->first;
    p.ws.windows[presenter].size = {200, 300};
    // Asks for the presenter alone. A redraw of the main window would send a request of its own
    // and spoil the check that none was sent.
    p.ws.request_redraw(presenter);
    p.ws.deliver_redraws(p.app);
    const auto& pixels = p.ws.windows[presenter].pixels;
    ASSERT_EQ(pixels.size(), 200u * 300);
    // Frame 0 is black; the strip (80 rows) is the notes' dark grey: 20 × 235/255 over black.
    EXPECT_EQ(pixels[200 * 100 + 5], 0u);
    // The last pixel of the last row, inside the strip that covers rows 220 to 299. 20 × 235 / 255
    // is 18.4, stored as 18, which is 0x12 in each channel.
    EXPECT_EQ(pixels[200 * 299 + 199], 0x121212u);
    EXPECT_TRUE(p.requests.empty());

    // Frame 5 lies in section 1, which has no notes: the frame fills the window.
    p.app.state().current = 4;
    p.app.key_pressed(p.ws, presenter, Key::Right);  // frame 5
    ASSERT_EQ(p.app.current(), 5u);
    // Replaces the list instead of adding to it, because the key above asked for the main window
    // too.
    p.ws.redraws = {presenter};
    p.ws.deliver_redraws(p.app);
    app::Presentation plain = presentation(10);
    EXPECT_EQ(p.ws.windows[presenter].pixels, rendered(plain, 5, {200, 300}));
}

// The strip is laid out and drawn once per cue section and size and kept: every redraw still
// shows what composing the frame with a freshly built strip shows, as the frame, the section
// and the window size change.
TEST_F(PlayerDrawing, AKeptStripShowsWhatAFreshOneWould) {
    app::Presentation with_notes = presentation(10);
    with_notes.segments[0].cue_frames = {4};
    with_notes.segments[0].notes = {{0, 0, "First section"}, {0, 1, "Second section, longer than the strip is "
                                                                    "wide, so that it wraps onto more lines"}};
    const app::Presentation reference = presentation(10);
    // Copied before with_notes is moved into the player. The variable shares its name with the
    // namespace, but a name before :: is not looked up among variables, so the calls in the lambda
    // still reach the namespace.
    const auto notes = with_notes.segments[0].notes;
    Player p(std::move(with_notes), true);
    const auto presenter = std::next(p.ws.windows.begin())->first;
    // Builds the strip anew on every call, so nothing kept from an earlier step can enter the
    // expected picture.
    auto expected = [&](uint32_t frame, window::Size size) {
        const std::vector<uint32_t> cues = {4};
        const auto texts = notes::notes_for_segment(cues, notes, frame);
        const uint32_t strip = app::strip_height(size.height);
        auto scene = reference.source.build_scene(frame);
        std::vector<uint32_t> words(size_t(size.width) * size.height);
        EXPECT_TRUE(renderer_raster::render::render_scene_with_strip_to_buffer(
                        *scene, notes::build_notes_scene(texts, size.width, strip), strip, size.width, size.height,
                        words)
                        .ok());
        return words;
    };
    // The order matters: it reuses a strip, changes section at the same size, changes size in the
    // same section, then returns to section 0 at a size it has not had. The strip is 80 rows at
    // height 300 and 88 at 400, so one kept from the wrong size or section would not match.
    const std::pair<uint32_t, window::Size> steps[] = {
        {0, {200, 300}}, {2, {200, 300}}, {4, {200, 300}},  // section 0, the frame changing
        {5, {200, 300}}, {9, {200, 300}},                   // section 1
        {9, {260, 400}}, {3, {260, 400}},                   // resized; back to section 0
    };
    for (const auto& [frame, size] : steps) {
        // Frame and size are set directly, with no key or resize event, so the app has to notice
        // both changes while drawing.
        p.app.state().current = frame;
        p.ws.windows[presenter].size = size;
        p.ws.redraws = {presenter};
        p.ws.deliver_redraws(p.app);
        EXPECT_EQ(p.ws.windows[presenter].pixels, expected(frame, size)) << frame << " " << size.width;
    }
}

}  // namespace
}  // namespace player::testing
