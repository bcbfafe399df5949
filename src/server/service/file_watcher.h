#pragma once
// The project file watcher's start: an inotify instance watching the project directory and
// every directory below it. The task that turns its events into messages takes it over.

#include <map>
#include <string>
#include <variant>

#include "base/result.h"

namespace server::service {

struct FileWatcher {
    int fd = -1;                          // the inotify descriptor (non-blocking, close-on-exec)
    std::map<int, std::string> watches;   // watch descriptor -> directory path ("." and below)

    FileWatcher() = default;
    FileWatcher(FileWatcher&& other) noexcept;
    FileWatcher& operator=(FileWatcher&& other) noexcept;
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;
    ~FileWatcher();
};

struct WatcherError {
    enum class Step { Create, Watch } step;
    base::Error error;  // the system's error text
};

// Creates the watcher and watches "." recursively (symbolic links are not followed). Fails
// at the step that failed, with the system's error.
std::variant<FileWatcher, WatcherError> start_file_watcher();

}  // namespace server::service
