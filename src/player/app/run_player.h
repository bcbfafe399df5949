#pragma once
// Runs the player over a loaded presentation: the cache thread, the windows and the event loop.

#include <cstdint>
#include <functional>

#include "base/result.h"
#include "base/temp_dir.h"
#include "player/app/player_app.h"

namespace player::app {

enum class PlayerEnd {
    Closed,        // Escape or a closed window
    WindowFailed,  // a window could not be made; its error line is already on standard error
};

struct PlayOptions {
    uint32_t lookahead = 30;  // frames the cache thread renders ahead of the current one
    uint32_t lookback = 30;   // frames it keeps rendered behind it
    bool twin_view = false;   // a presenter window with notes beside the clean one
};

// Runs `handler` on a window shell until it stops; the SDL loop in the player.
using EventLoop = std::function<base::Status(window::EventHandler&)>;

// Starts the cache thread, runs the event loop with a PlayerApp on the calling (main) thread,
// and returns when the player ends. Before returning it stops the cache thread (cancelling its
// batch) and waits for it, and only then removes `images` (the extracted images the cache
// thread renders from). Fails with the window shell's message when the loop cannot run or was
// interrupted.
base::Result<PlayerEnd> run_player(Presentation presentation, base::TempDir images, PlayOptions options,
                                   const EventLoop& loop);

}  // namespace player::app
