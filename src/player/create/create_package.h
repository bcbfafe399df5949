#pragma once
// The player package writer: animation documents, the images they name and a manifest in one
// ZIP archive (".vlpkg").

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

namespace player::create {

// Writes the package `output` (created or truncated) from the documents `scene_files`, in
// playback order, with `fps` in its manifest. Each document goes in byte for byte as
// "scenes/s{i}.json"; every distinct image that an Image node's `file` names (relative strings
// against the working directory) goes in once as "images/{n}.{ext}"; the manifest maps each
// image string to its entry. Blocking.
//
// Fails with "creating {output}: {system error}", a document's read error ("stream did not
// contain valid UTF-8" or the system's text), the document parser's message, "reading image
// {path}: {system error}" or the ZIP writer's message. A failure after the archive was started
// leaves a readable ZIP holding what was written so far, without the manifest.
base::Status create_package(std::span<const std::filesystem::path> scene_files, uint32_t fps,
                            const std::filesystem::path& output);

}  // namespace player::create
