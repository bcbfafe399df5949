#pragma once
// Loading the animation document of the batch render commands.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "engine/document/animation_def.h"

namespace server {

using engine::document::AnimationPtr;

// Parses animation document text (the engine's AnimationDef::from_json); the error carries
// the engine's message.
base::Result<AnimationPtr> parse_animation(std::string_view text);

// Reads the document at `path` as UTF-8 text on the blocking pool (at most 256 MiB) and parses it. Never
// returns an error: prints "error: failed to read {path}: {reason}" or "error: failed to
// parse animation JSON: {message}" and ends the process with status 1.
AnimationPtr load_anim(const std::filesystem::path& path);

}  // namespace server
