#pragma once
// OpenRaster layer stacks: a ZIP archive holding "stack.xml" and one image per layer.

#include <optional>
#include <string_view>

#include "renderer_core/image_cache/image_cache.h"
#include "renderer_core/image_cache/limits.h"

namespace renderer_core::image_cache {

// Reads an OpenRaster archive from memory. The stack's size comes from the root element's `w`
// and `h`; the layers are the `layer` elements of its first `stack` child, drawn bottom first
// (the reverse of the file's order). Every layer counts as visible and opaque; a layer whose
// image is missing or does not decode is left out, but its name stays in the labels. Nothing
// when the archive, stack.xml, `w`, `h` or the `stack` element is unusable. A ZIP entry larger
// than `max_entry_bytes` counts as unreadable.
std::optional<CachedImage> load_ora_from_data(std::string_view data, std::uint64_t max_entry_bytes = kMaxDataBytes,
                                              std::uint64_t max_pixels = kMaxImagePixels);

}  // namespace renderer_core::image_cache
