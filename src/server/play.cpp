#include "server/play.h"

#include "player/open/open_player.h"
#include "server/sys/process.h"

namespace server {

base::Status play_package(const std::filesystem::path& package, uint32_t lookahead, uint32_t lookback,
                          bool twin_view) {
    VL_TRY(player::app::PlayerEnd end, player::open::open_player(package, lookahead, lookback, twin_view));
    // The failed window's error line is out already; the player ended, but not as asked.
    if (end == player::app::PlayerEnd::WindowFailed) sys::exit_process(1);
    return {};
}

}  // namespace server
