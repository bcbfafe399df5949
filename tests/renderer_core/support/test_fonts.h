#pragma once
// Pins a test binary's fonts to the DejaVu fonts of fonts-dejavu-core (FONTCONFIG_FILE points at
// fonts.conf beside this header) and initialises Resources. Any test binary can include it as
// "renderer_core/support/test_fonts.h"; call init_test_resources() before laying out text.

#include <cstdlib>
#include <string>

#include "renderer_core/resources/resources.h"

namespace test_support {

inline std::string test_fonts_conf() { return VL_SOURCE_DIR "/tests/renderer_core/support/fonts.conf"; }
inline std::string test_fonts_dir() { return VL_SOURCE_DIR "/tests/renderer_core/support/fonts"; }

// Must run before the first Resources::init of the process.
inline void init_test_resources() {
    setenv("FONTCONFIG_FILE", test_fonts_conf().c_str(), 1);
    renderer_core::Resources::init();
}

}  // namespace test_support
