#pragma once
// Set-up shared by the player benchmarks: SDL's dummy video driver, the test fonts and the
// process-wide resources, once per process.

#include <cstdlib>
#include <mutex>

#include "renderer_core/resources/resources.h"

namespace player::bench {

inline void init_dummy_display() {
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("FONTCONFIG_FILE", VL_SOURCE_DIR "/tests/renderer_core/support/fonts.conf", 1);
        renderer_core::Resources::init();
    });
}

}  // namespace player::bench
