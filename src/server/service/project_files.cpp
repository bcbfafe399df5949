/*
 * Lists a directory tree for display and checks, from the text alone, which relative paths may be
 * used or created. build_dir_tree opens the root, list_fd descends from it through directory
 * descriptors, and dir_tree_json writes the finished entries as JSON in the order they were
 * sorted. The path checks share has_dotdot_component, keep no state and do not consult the disk.
 */
#include "server/service/project_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/json_write.h"
#include "base/utf8.h"

namespace server::service {

namespace {

// Compares whole components, so "a/../b" is found while "a..b" is not. A trailing slash leaves
// start equal to the size, which is still a valid, empty component.
bool has_dotdot_component(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (path.substr(start, slash - start) == "..") return true;
        start = slash + 1;
    }
    return false;
}

// The listing of the open directory `fd` (taken over and closed).
std::vector<FsEntry> list_fd(int fd, uint32_t depth) {
    std::vector<FsEntry> out;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return out;
    }
    while (dirent* e = ::readdir(dir)) {
        std::string_view raw = e->d_name;
        if (raw.starts_with('.')) continue;  // hidden, and "." and ".."
        bool is_dir;
        if (e->d_type != DT_UNKNOWN) {
            is_dir = e->d_type == DT_DIR;
        } else {
            // Some file systems report no type. Not following links here gives a link the same
            // answer as d_type would: not a directory.
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            is_dir = S_ISDIR(st.st_mode);
        }
        FsEntry entry{base::to_lossy_utf8(raw), is_dir, std::nullopt};
        if (is_dir) {
            // Set even when the directory cannot be opened or the depth is used up, so an empty
            // list does not prove an empty directory.
            entry.children.emplace();
            if (depth > 1) {
                // Opened relative to the parent by its raw name, since the name in the entry may
                // have had bytes replaced. O_NOFOLLOW refuses an entry that has become a link
                // since it was read.
                int child = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0) *entry.children = list_fd(child, depth - 1);
            }
        }
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::stable_sort(out.begin(), out.end(), [](const FsEntry& a, const FsEntry& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        return a.name < b.name;  // byte order of the UTF-8 text
    });
    return out;
}

void append_entries(std::string& out, const std::vector<FsEntry>& entries) {
    out += '[';
    bool first = true;
    for (const FsEntry& e : entries) {
        if (!first) out += ',';
        first = false;
        out += "{\"name\":";
        base::write_json_string(out, e.name);  // already valid UTF-8
        out += e.is_dir ? ",\"is_dir\":true" : ",\"is_dir\":false";
        if (e.children) {
            out += ",\"children\":";
            append_entries(out, *e.children);
        }
        out += '}';
    }
    out += ']';
}

}  // namespace

std::vector<FsEntry> build_dir_tree(const std::string& path, uint32_t depth) {
    // list_fd reads one level before it looks at depth, so zero has to stop here.
    if (depth == 0) return {};
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    return list_fd(fd, depth);
}

std::string dir_tree_json(const std::vector<FsEntry>& entries) {
    std::string out;
    append_entries(out, entries);
    return out;
}

bool project_path_ok(std::string_view path) {
    return !path.starts_with('/') && !has_dotdot_component(path) && path.find('\0') == std::string_view::npos;
}

std::optional<std::filesystem::path> safe_create_path(std::string_view dir, std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos) return {};
    if (name.find('\0') != std::string_view::npos || dir.find('\0') != std::string_view::npos) return {};
    std::string base;
    if (dir.empty() || dir == ".") {
        base = ".";
    } else {
        // Must be refused before the "./" prefix is added, which would turn "/x" into the relative
        // ".//x".
        if (dir.starts_with('/')) return {};
        base = "./" + std::string(dir);
    }
    std::string joined = base;
    if (!joined.ends_with('/')) joined += '/';
    joined += name;
    // The name is already a single component, so this catches ".." inside dir. For dir "src/" and
    // name "a.txt" the result is "./src/a.txt".
    if (has_dotdot_component(joined)) return {};
    return std::filesystem::path(joined);
}

}  // namespace server::service
