#pragma once
// Reading a text alignment from a document.

#include <optional>

#include "base/result.h"
#include "engine/json/reader.h"
#include "renderer_core/scene/scene.h"

namespace engine::values {

// An optional alignment: null gives nullopt; "left", "center", "right" or "justify" (exact
// case), or an object whose single key is one of them with the value null ({"left": null}).
// Another name fails with "unknown variant `{}`, expected one of `left`, `center`, `right`,
// `justify`"; a number, boolean or array with "expected value".
base::Result<std::optional<renderer_core::scene::TextAlign>> read_text_align(json::Reader& r);

}  // namespace engine::values
