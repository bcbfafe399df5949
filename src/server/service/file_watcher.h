#pragma once
// The project file watcher: every file created or modified in the project directory, by
// anything but the editor's own recent saves, is sent relative to the project directory on the
// changed-file broadcast, which every WebSocket connection forwards to its editor.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "server/service/app_state.h"
#include "server/service/inotify_watcher.h"

namespace server::service {

// A save through the editor is recognised for this long after it was recorded.
inline constexpr std::chrono::seconds recent_save_window{2};

struct WatcherError {
    enum class Step { Create, Watch } step;
    base::Error error;  // the system's error text
};

// Creates the watcher and watches "." recursively; from then on its thread reports changes
// to `state.file_tx`, paths relative to `root` (the project directory; when empty, paths are
// sent whole). The watcher lives until the process ends. Fails at the step that failed.
std::optional<WatcherError> start_file_watcher(const std::filesystem::path& root, const AppState& state);

// The changed-file message for one path of a create or modify event, or nothing when the path
// is skipped: it names a directory, or the editor saved it less than 2 seconds before `now`.
// Prunes the recent saves that have aged out.
std::optional<std::string> changed_file_message(const std::filesystem::path& reported, const std::filesystem::path& root,
                                                Guarded<RecentSaves>& saves, std::chrono::steady_clock::time_point now);

}  // namespace server::service
