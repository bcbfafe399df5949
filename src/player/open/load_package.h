#pragma once
// Loading a player package: its images extracted into a private temporary directory, its
// documents pointed at them and parsed, and the presentation timeline built. Uses no window.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.h"
#include "base/temp_dir.h"
#include "engine/document/animation_def.h"
#include "player/open/timeline.h"

namespace player::open {

// Owns the extraction directory; dropping it removes the directory with its content.
using TempDirGuard = base::TempDir;

struct LoadedPackage {
    // One per manifest scene entry, in manifest order.
    std::vector<engine::document::AnimationPtr> defs;
    Timeline timeline;  // never empty: a package without frames is refused
    uint32_t fps = 0;   // the manifest's, unchanged (0 included)
    // The window size base: the size of global frame 0's scene tree, rounded half away from
    // zero and saturated to u32.
    uint32_t width = 0;
    uint32_t height = 0;
    // The extracted images live here as long as the guard does.
    TempDirGuard temp_dir;
};

// Loads the package at `package`, which must be a regular file. Initialises the process-wide
// resources when they are not. Every document string that names an image key, however escaped,
// is pointed at the extracted image (rewrite_image_strings). Fails with "cannot open {path}:
// {system error}" ("Is a directory (os error 21)", "No such device or address (os error 6)" for
// a FIFO or device), the ZIP reader's message ("specified file not found in archive" for a
// missing manifest or scene entry, "Invalid checksum", …), the manifest reader's message, "the
// temporary directory {} is not valid UTF-8; …" when the package has images to point at, the
// system's error text, "package contains no scenes", the document parser's or evaluator's
// message, "package has no frames to play", or "interrupted" once an interrupt has arrived
// (base::catch_interrupts). On failure the extraction directory is gone.
base::Result<LoadedPackage> load_package(const std::filesystem::path& package);

}  // namespace player::open
