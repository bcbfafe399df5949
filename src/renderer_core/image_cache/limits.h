#pragma once
// Bounds on what one image file may make us allocate. The editor service runs for hours: a
// header claiming 100000×100000 pixels or a ZIP entry inflating to gigabytes must fail like any
// unreadable file instead of ending the process.

#include <cstdint>

namespace renderer_core::image_cache {

// At most 2^28 pixels (1 GiB of RGBA) per decoded raster.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t(1) << 28;
// At most 1 GiB read from a file, a ZIP entry or a decompressed SVG.
inline constexpr std::uint64_t kMaxDataBytes = std::uint64_t(1) << 30;
// At most 256 MiB of SVG text from a compressed SVG: no drawing people make comes near it, and a
// compressed file that inflates beyond it is refused after that much work (a fraction of a
// second) instead of gigabytes.
inline constexpr std::uint64_t kMaxSvgBytes = std::uint64_t(1) << 28;

}  // namespace renderer_core::image_cache
