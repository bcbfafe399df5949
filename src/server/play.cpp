#include "server/play.h"

namespace server {

base::Status play_package(const std::filesystem::path&, uint32_t, uint32_t, bool) {
    return base::Error("the player is not available in this build");
}

}  // namespace server
