#pragma once
// The image files a scene names: the `file` strings of its Image nodes.

#include "engine/document/animation_def.h"
#include "engine/values/collect_strings.h"

namespace engine::document {

// The distinct `file` strings of every Image node of `scene` (every keyframe's text for a
// keyframed one).
values::TextSet image_sources(const SingleScene& scene);

}  // namespace engine::document
