/*
 * Runs the player's whole run function against a fake window system and checks how it ends. The
 * event loop is passed in as a callback, so the test drives the handler itself: ready, a few
 * redraw rounds, then Escape. The outcome and the removal of the image directory are checked for a
 * normal close, a window failure and a failing loop.
 */
#include "player/app/run_player.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "player/app/fake_window_system.h"
#include "player/app/presentation_support.h"

namespace player::testing {
namespace {

// A loop over the fake shell: ready, then the pending redraws, until the player stops it.
base::Status fake_loop(FakeWindowSystem& ws, window::EventHandler& handler) {
    handler.ready(ws);
    for (int i = 0; i < 100 && !ws.stopped; ++i) {
        ws.deliver_redraws(handler);
        handler.before_wait(ws);
        // Escape goes out in the third round and only while running, so a player that stopped
        // itself gets no key.
        if (!ws.stopped && i == 2) handler.key_pressed(ws, ws.windows.begin()->first, window::Key::Escape);
    }
    return {};
}

TEST(RunPlayer, AWindowFailureEndsThePlayerAsAFailureAndRemovesTheImages) {
    // `end` is compared only when `ok` is true, so its value in the last row plays no part.
    struct Case {
        std::vector<window::CreateError> failures;
        base::Status loop_status;
        bool ok;
        app::PlayerEnd end;
    } cases[] = {
        {{}, {}, true, app::PlayerEnd::Closed},
        {{{window::CreateStage::Surface, "no surface"}}, {}, true, app::PlayerEnd::WindowFailed},
        {{}, base::Error("no display"), false, app::PlayerEnd::Closed},
    };
    for (const Case& c : cases) {
        auto images = base::TempDir::create("velloran-player-test-");
        ASSERT_TRUE(images.ok());
        // Copied before `images` is moved into the player, so the path can still be checked
        // afterwards.
        const std::filesystem::path dir = images->path();
        FakeWindowSystem ws;
        ws.failures = c.failures;
        ::testing::internal::CaptureStderr();
        auto ended = app::run_player(presentation(5), std::move(*images), {2, 2, false},
                                     [&](window::EventHandler& handler) -> base::Status {
                                         base::Status ran = fake_loop(ws, handler);
                                         if (!c.loop_status.ok()) return c.loop_status;
                                         return ran;
                                     });
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(ended.ok(), c.ok);
        if (c.ok)
            EXPECT_EQ(*ended, c.end);
        else
            EXPECT_EQ(ended.error().message, "no display");
        EXPECT_FALSE(std::filesystem::exists(dir));
    }
}

}  // namespace
}  // namespace player::testing
