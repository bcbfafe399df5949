#pragma once
// Replacing an output file whole.

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

namespace server::sys {

// Writes `bytes` to a new temporary file beside `path` and renames it over `path` (a
// base::PendingFile): readers see the old content or the new, never a part, and a failure
// (missing directory, no permission, disk full) leaves an existing file byte for byte as it was
// and no temporary file behind. An existing file's permission bits carry over; a new file gets
// 0666 less the umask. When `path` is a symbolic link, the file it leads to is replaced; a
// device or a pipe is written to directly. When the directory refuses the temporary file but
// the existing file is writable, the file is overwritten in place instead (its permissions and
// owner stay; a failure part way then leaves it partly written). The parent directory is not
// created. `sync` flushes the data to the disk before the rename (worth it for a single
// document, too slow for a directory of frames). Fails with "failed to write {path}: {reason}"
// or "failed to create a temporary file in {directory}: {reason}".
base::Status replace_file(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool sync = true);

}  // namespace server::sys
