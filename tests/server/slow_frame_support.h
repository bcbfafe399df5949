#pragma once
// Documents whose frames take minutes to draw, for the tests of interrupts and stops that come
// while a worker is deep in one frame and polls nothing.

#include <cstdint>
#include <string>

namespace server::testing {

// A 640×360 document of `frames` frames, each showing one stroked and filled path of 200,000
// line segments between scattered points: their crossings keep cairo's rasteriser busy for
// minutes (about two at 80,000 segments, growing with their cube).
std::string slow_path_document(uint32_t frames);

// The same path in a 640×360 SVG image, behind a filter, so that the SVG library rasterises it
// itself, also when it draws into a PDF page.
std::string slow_svg();

}  // namespace server::testing
