#pragma once
// The editor service's shared state. One AppState is built at start-up; every handler gets a
// copy, and every field is a shared handle, so all copies see the same state.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/document/animation_def.h"
#include "server/config/project_config.h"
#include "server/service/broadcast.h"

namespace server::service {

// A value with its own mutex. Hold the lock only for a short copy, insert or replace, never
// across a wait, and never two of these at once.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value{};

    T copy() {
        std::lock_guard lock(mutex);
        return value;
    }
    void replace(T v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
    }
};

using engine::document::AnimationPtr;
// Canonical file path -> when the editor saved it.
using RecentSaves = std::unordered_map<std::string, std::chrono::steady_clock::time_point>;

inline constexpr size_t config_channel_capacity = 4;
inline constexpr size_t file_channel_capacity = 16;

struct AppState {
    // The last animation a build produced; null until then. Readers copy the pointer.
    std::shared_ptr<Guarded<AnimationPtr>> animation;
    std::shared_ptr<Guarded<config::ProjectConfig>> config;
    // Each reloaded velloran.toml, to every WebSocket connection.
    Sender<config::ProjectConfig> config_tx{config_channel_capacity};
    // Project-relative paths of files changed outside the editor.
    Sender<std::string> file_tx{file_channel_capacity};
    std::shared_ptr<Guarded<RecentSaves>> recent_saves;
    std::shared_ptr<const std::string> token;
    // Stop request for running frame and tree range jobs.
    std::shared_ptr<std::atomic<bool>> cancel;

    // A fresh state: no animation, no saves, cancel cleared.
    static AppState make(config::ProjectConfig config, std::string token);
};

inline AppState AppState::make(config::ProjectConfig cfg, std::string tok) {
    AppState s;
    s.animation = std::make_shared<Guarded<AnimationPtr>>();
    s.config = std::make_shared<Guarded<config::ProjectConfig>>();
    s.config->value = std::move(cfg);
    s.recent_saves = std::make_shared<Guarded<RecentSaves>>();
    s.token = std::make_shared<const std::string>(std::move(tok));
    s.cancel = std::make_shared<std::atomic<bool>>(false);
    return s;
}

}  // namespace server::service
