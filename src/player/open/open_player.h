#pragma once
// The player's entry point: a package file opened and presented until the player ends.

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "player/app/run_player.h"

namespace player::open {

// Loads the package (load_package) and plays it in SDL windows on the calling thread, which
// must be the process's main thread: one clean window, plus a presenter window with notes when
// `twin_view` is set. `lookahead` and `lookback` are the frames the cache thread keeps rendered
// ahead of and behind the current one. Returns how the player ended once it has, with the
// cache thread stopped and the extracted images removed; PlayerEnd::WindowFailed when a window
// could not be made (its error line is already on standard error). Fails with the loading
// error, or the window shell's message when its event loop cannot start ("no X11 or Wayland
// display available") or was interrupted ("interrupted").
base::Result<app::PlayerEnd> open_player(const std::filesystem::path& package, uint32_t lookahead,
                                         uint32_t lookback, bool twin_view);

// open_player with another event loop (`loop` gets the player as its handler); the tests drive
// the SDL loop through it.
base::Result<app::PlayerEnd> open_player_with(const std::filesystem::path& package, app::PlayOptions options,
                                              const app::EventLoop& loop);

}  // namespace player::open
