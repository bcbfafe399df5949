/*
 * Turns a package path into a running player: the package is loaded first, the result is repacked
 * as the player's presentation, and control then stays in run_player until the player ends. A
 * loading error returns before the event loop is used.
 */
#include "player/open/open_player.h"

#include "player/open/load_package.h"
#include "player/window/sdl_event_loop.h"

namespace player::open {

base::Result<app::PlayerEnd> open_player(const std::filesystem::path& package, uint32_t lookahead,
                                         uint32_t lookback, bool twin_view) {
    return open_player_with(package, {lookahead, lookback, twin_view}, window::run_sdl_event_loop);
}

base::Result<app::PlayerEnd> open_player_with(const std::filesystem::path& package, app::PlayOptions options,
                                              const app::EventLoop& loop) {
    VL_TRY(LoadedPackage loaded, load_package(package));
    // The values are positional. cue_stops and pause_stops are both std::set<uint32_t>, so
    // swapping them here would still compile.
    app::Presentation presentation{
        {std::make_shared<const std::vector<engine::document::AnimationPtr>>(std::move(loaded.defs)),
         std::make_shared<const FrameTable>(std::move(loaded.timeline.frames))},
        std::move(loaded.timeline.segments),
        std::move(loaded.timeline.cue_stops),
        std::move(loaded.timeline.pause_stops),
        loaded.fps,
        {loaded.width, loaded.height},
    };
    return app::run_player(std::move(presentation), std::move(loaded.temp_dir), options, loop);
}

}  // namespace player::open
