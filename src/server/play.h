#pragma once
// `play PACKAGE`: the hand-over to the native player.

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace server {

// Opens the player package in the player's windows on the calling (main) thread and returns
// when the player ends; an error value when the package cannot be played, and "interrupted"
// when SIGINT or SIGTERM ended it (the caller's sys::fail then exits with 130 or 143).
base::Status play_package(const std::filesystem::path& package, uint32_t lookahead, uint32_t lookback,
                          bool twin_view);

}  // namespace server
