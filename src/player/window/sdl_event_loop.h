#pragma once
// The real window shell: SDL2 windows with software surfaces (no GPU needed; SDL's `dummy`
// video driver, when SDL_VIDEODRIVER names it, runs it without a display).

#include "base/result.h"
#include "player/window/window_system.h"

namespace player::window {

// Starts SDL's video subsystem on the calling (main) thread, calls handler.ready and then
// feeds the handler every event until it stops the loop; closes every window and the video
// subsystem before returning. Window ids are SDL's window ids. Unless SDL_VIDEODRIVER names a
// driver, only an X11 or a Wayland display will do. Fails with "no X11 or Wayland display
// available" (or SDL's message for the driver named) when the video subsystem cannot be
// started, and with "interrupted" when an interrupt (base::catch_interrupts) stopped the loop.
base::Status run_sdl_event_loop(EventHandler& handler);

}  // namespace player::window
