#pragma once
// The real window shell: SDL2 windows with software surfaces (no GPU needed; SDL's `dummy`
// video driver runs it without a display).

#include "base/result.h"
#include "player/window/window_system.h"

namespace player::window {

// Starts SDL's video subsystem on the calling (main) thread, calls handler.ready and then
// feeds the handler every event until it stops the loop; closes every window and the video
// subsystem before returning. Window ids are SDL's window ids. Fails with SDL's message when
// the video subsystem cannot be started.
base::Status run_sdl_event_loop(EventHandler& handler);

}  // namespace player::window
