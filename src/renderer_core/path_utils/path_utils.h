#pragma once
// Outline verb lists built from scene data. Pure functions: no state, no locks.

#include <span>

#include "renderer_core/path_utils/path_verb.h"
#include "renderer_core/scene/scene.h"

namespace renderer_core::path_utils {

// One verb per command, no cropping.
PathVerbs build_path_verbs(std::span<const scene::PathCommand> commands);
// The part of the path between two fractions of its total arc length (never contains Close
// unless the whole path is returned).
PathVerbs build_cropped_path_verbs(std::span<const scene::PathCommand> commands, double crop_start, double crop_end);
// A rectangle with its top-left corner at (0, 0), corners rounded by the clamped radius.
PathVerbs build_rounded_rect_verbs(float width, float height, float radius);
// A new list with every point moved by (dx, dy).
PathVerbs offset_verbs(std::span<const PathVerb> verbs, float dx, float dy);

}  // namespace renderer_core::path_utils
