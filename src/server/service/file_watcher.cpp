#include "server/service/file_watcher.h"

#include <sys/stat.h>

#include "base/utf8.h"

namespace server::service {

namespace fs = std::filesystem;

namespace {

// Removes the saves 2 seconds old or older (a save dated after `now` stays), then tells
// whether `key` is among the rest.
bool is_recent_save(RecentSaves& saves, const std::string& key, std::chrono::steady_clock::time_point now) {
    if (saves.empty()) return false;
    std::erase_if(saves, [&](const auto& entry) { return now > entry.second && now - entry.second >= recent_save_window; });
    return saves.contains(key);
}

// `path` without the leading `root` components; `path` itself when it does not lie below it.
fs::path relative_to_root(const fs::path& path, const fs::path& root) {
    if (root.empty()) return path;
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    if (r != root.end()) return path;
    fs::path rel;
    for (; p != path.end(); ++p) rel /= *p;
    return rel;
}

}  // namespace

std::optional<std::string> changed_file_message(const fs::path& reported, const fs::path& root,
                                                Guarded<RecentSaves>& saves, std::chrono::steady_clock::time_point now) {
    struct stat st {};
    if (::stat(reported.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    std::error_code ec;
    fs::path canonical = fs::canonical(reported, ec);
    if (ec) canonical = reported;  // gone already, e.g. the old name of a moved file
    {
        std::lock_guard lock(saves.mutex);
        if (is_recent_save(saves.value, canonical.string(), now)) return std::nullopt;
    }
    return base::to_lossy_utf8(relative_to_root(canonical, root).string());
}

std::optional<WatcherError> start_file_watcher(const fs::path& root, const AppState& state) {
    auto saves = state.recent_saves;
    auto file_tx = state.file_tx;
    auto watcher = InotifyWatcher::create([saves, file_tx, root](WatchResult result) {
        if (!result.ok) return;  // errors (an overflow is logged by the watcher) are dropped
        auto kind = result.event.kind;
        if (kind != WatchEvent::Kind::Create && kind != WatchEvent::Kind::Modify) return;
        for (const fs::path& path : result.event.paths) {
            if (auto message = changed_file_message(path, root, *saves, std::chrono::steady_clock::now()))
                file_tx.send(*message);
        }
    });
    if (!watcher.ok()) return WatcherError{WatcherError::Step::Create, watcher.error()};
    if (auto watched = (*watcher)->watch_recursive("."); !watched.ok())
        return WatcherError{WatcherError::Step::Watch, watched.error()};
    // Lives as long as the process: its thread reports until the end.
    static std::unique_ptr<InotifyWatcher> kept;
    kept = std::move(watcher).value();
    return std::nullopt;
}

}  // namespace server::service
