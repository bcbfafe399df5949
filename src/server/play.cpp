#include "server/play.h"

#include "base/interrupt.h"
#include "player/open/open_player.h"
#include "server/sys/process.h"

namespace server {

base::Status play_package(const std::filesystem::path& package, uint32_t lookahead, uint32_t lookback,
                          bool twin_view) {
    // From here on SIGINT and SIGTERM end the player like a closed window, and the process then
    // ends with their status (sys::fail) once the cache thread and the extracted images are gone;
    // a cache thread still deep in one frame after a moment is not waited for.
    sys::end_on_interrupt();
    VL_TRY(player::app::PlayerEnd end, player::open::open_player(package, lookahead, lookback, twin_view));
    if (base::interrupt_signal() != 0) return base::Error("interrupted");
    // The failed window's error line is out already; the player ended, but not as asked.
    if (end == player::app::PlayerEnd::WindowFailed) sys::exit_process(1);
    return {};
}

}  // namespace server
