#pragma once
// The project tree and the path rules of the file routes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server::service {

struct FsEntry {
    std::string name;  // last component, made valid UTF-8 (U+FFFD)
    bool is_dir = false;  // the entry itself; a link to a directory is not one
    std::optional<std::vector<FsEntry>> children;  // present exactly for directories
};

// The listing below `path`, `depth` levels deep, without names that begin with "."; each
// level sorted with directories first, then by name bytes. What cannot be read is left out.
std::vector<FsEntry> build_dir_tree(const std::string& path, uint32_t depth);

// Compact JSON array of the entries: {"name":…,"is_dir":…[,"children":[…]]}.
std::string dir_tree_json(const std::vector<FsEntry>& entries);

// A path from the editor may be used when it is relative, has no ".." component and holds no
// NUL byte (a system call would cut it there and touch another file).
bool project_path_ok(std::string_view path);

// The path to create `name` in `dir`, or nothing when refused: an empty name, one with "/" or
// "\", "." or ".."; a `dir` that begins with "/" or has a ".." component; a NUL byte anywhere.
std::optional<std::filesystem::path> safe_create_path(std::string_view dir, std::string_view name);

}  // namespace server::service
