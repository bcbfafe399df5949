#pragma once
// SVG images loaded at once before a batch's frames meet them. Frames drawn side by side meet a
// document's images in the same order, so each waits in turn for the one loading every image
// (with its parse judged by a child): a chain as long as the images. Loaded side by side first,
// on as many threads as the batch draws with, they are all ready when the frames ask.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/values/collect_strings.h"

namespace server::render {

// Loads the SVG files among `images` (.svg or .svgz names, as the image cache tells them) on up
// to `workers` threads into the image cache, and returns once all are loaded or have failed (the
// cache reports failures as the frames would) or an interrupt came.
void preload_svg_images(const engine::values::TextSet& images, size_t workers);

}  // namespace server::render
