#pragma once
// Process-wide resources for renderer tests that draw text or SVG images: Resources with the
// test fonts (which also brings the SVG font database and the highlighting data).

#include "renderer_core/support/test_fonts.h"

namespace renderer_raster::test {

// Safe to call from every test: Resources initialise once.
inline void init_render_resources() { test_support::init_test_resources(); }

}  // namespace renderer_raster::test
