#pragma once
// A recursive file-system watcher on inotify.
//
// It watches a directory and every directory below it, adds watches for directories that
// appear later (created or moved in) and keeps the paths of its watches current when
// directories are renamed or moved away. It reports from a thread of its own: one event per
// inotify record, with absolute paths. A new directory's existing entries (made before its
// watch was in place) are reported as created, so a file written right after its directory
// is not missed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace server::service {

struct WatchEvent {
    // Create: a new file or directory. Modify: content, attributes, or a name that changed
    // (the old and the new name each come as one event). Access: closed after writing.
    // Remove: deleted. Other: the watched directory itself went away.
    enum class Kind : uint8_t { Any, Access, Create, Modify, Remove, Other };
    Kind kind = Kind::Any;
    std::vector<std::filesystem::path> paths;  // absolute
};

// An event, or a watcher error (for example a queue overflow: changes were lost).
struct WatchResult {
    bool ok = true;
    WatchEvent event;
    std::string error;
};

class InotifyWatcher {
public:
    using Handler = std::function<void(WatchResult)>;

    // Creates the inotify instance and the reporting thread, which calls `handler` for every
    // result in order. The handler may block; the thread then waits (and the kernel queues).
    // Fails with the system's error text.
    static base::Result<std::unique_ptr<InotifyWatcher>> create(Handler handler);
    // Stops the thread (after the handler call under way returns) and closes the instance.
    ~InotifyWatcher();
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    // Watches `dir` (made absolute against the current directory) and every directory below
    // it; symbolic links are not followed. Fails with "{path}: {system's error text}" for the
    // first directory that cannot be watched (the system's limit of watches, for example), so
    // no part of the tree goes unwatched unnoticed; a subdirectory this process may not read
    // is logged and skipped. Directories that appear later and cannot be watched are logged
    // at WARN with their path.
    base::Status watch_recursive(const std::filesystem::path& dir);

    // Number of directories watched (for tests).
    size_t watch_count() const;

private:
    struct Impl;
    explicit InotifyWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace server::service
