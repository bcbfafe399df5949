#pragma once
// The player's state and its event handling: the windows and their drawing, the playback clock,
// the keys and the cue and pause stops. Runs on the event loop's (main) thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "player/cache/frame_cache.h"
#include "player/cache/frame_source.h"
#include "player/cache/request_channel.h"
#include "player/open/timeline.h"
#include "player/window/window_system.h"
#include "renderer_raster/render/frame_pipeline.h"

namespace player::app {

using window::Clock;

// What a package gives the player to show.
struct Presentation {
    cache::PackageFrames source;                    // documents and the global frame table (not empty)
    std::vector<open::SceneSegmentInfo> segments;  // every scene in timeline order
    std::set<uint32_t> cue_stops;                 // global frames where playback stops
    std::set<uint32_t> pause_stops;               // last frames of scenes that do not flow on
    uint32_t fps = 0;                             // 0 plays at one frame per second
    window::Size base_size;                       // the first frame's size: the window size without a monitor
};

// Where a clean window's cache request goes; false when nobody listens any more.
using SendRequest = std::function<bool(const cache::CacheRequest&)>;

// Where playback stands.
struct PlaybackState {
    uint32_t current = 0;  // the global frame on screen, below the frame count
    bool paused = true;    // the clock does not step
    bool reverse = false;  // steps go backwards (and the cache renders behind first)
    bool operator==(const PlaybackState&) const = default;
};

struct PlayerWindow {
    bool show_notes = false;  // draws the speaker-notes strip below the frame
};

class PlayerApp final : public window::EventHandler {
public:
    PlayerApp(Presentation presentation, std::shared_ptr<const cache::FrameCache> cache, SendRequest send_request,
              bool twin_view, std::function<Clock::time_point()> now = Clock::now);

    void ready(window::WindowSystem& ws) override;
    void close_requested(window::WindowSystem& ws, window::WindowId id) override;
    void key_pressed(window::WindowSystem& ws, window::WindowId id, window::Key key) override;
    void redraw_requested(window::WindowSystem& ws, window::WindowId id) override;
    window::Wait before_wait(window::WindowSystem& ws) override;

    // Creates one window and registers it. A failure prints its error line on standard error
    // and stops the loop; the player then ends with a failure (window_failed()).
    void create_window(window::WindowSystem& ws, const std::string& title, window::Size size,
                       std::optional<window::Position> position, bool show_notes);
    void request_redraw_all(window::WindowSystem& ws);

    // One playback step in the current direction; pauses on a stop, on frame 0 going
    // backwards, and on the last frame when there is nowhere further to go.
    void advance_frame();
    // To the next cue stop inside the timeline (the last frame when there is none), paused.
    void jump_to_next_cue();
    // To the previous cue stop (frame 0 when there is none), paused, backwards.
    void jump_to_prev_cue();

    // The time between two playback steps: 1 / max(fps, 1) seconds.
    Clock::duration period() const;

    PlaybackState& state() { return state_; }
    uint32_t current() const { return state_.current; }
    bool paused() const { return state_.paused; }
    bool reverse() const { return state_.reverse; }
    bool window_failed() const { return window_failed_; }
    const std::map<window::WindowId, PlayerWindow>& windows() const { return windows_; }

private:
    uint32_t total() const { return presentation_.source.total(); }
    // Right (forwards) or Left (backwards) and their page keys.
    void press_direction(bool backwards);
    void draw_with_notes(window::WindowSystem& ws, window::WindowId id, window::Size size);
    void draw_clean(window::WindowSystem& ws, window::WindowId id, window::Size size);
    // The pixels of window `id`'s notes strip for the current frame's cue section, `width` ×
    // `height` words; none when the section has no notes (or the frame lies outside every scene)
    // or the strip cannot be rendered.
    const std::vector<uint32_t>* notes_strip(window::WindowId id, uint32_t width, uint32_t height);

    // A window's strip as last rendered: laid out and drawn once per cue section and strip size,
    // not at every redraw (the strip does not depend on the frame above it).
    struct NotesStrip {
        size_t segment = 0;
        uint32_t section = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint32_t> words;  // empty: no strip
    };

    Presentation presentation_;
    std::shared_ptr<const cache::FrameCache> cache_;  // filled by the cache thread
    SendRequest send_request_;
    bool twin_view_ = false;
    std::function<Clock::time_point()> now_;
    std::map<window::WindowId, PlayerWindow> windows_;
    std::map<window::WindowId, NotesStrip> strips_;
    renderer_raster::render::FramePipeline pipeline_;  // the main thread's own renders

    PlaybackState state_;
    Clock::time_point last_tick_;  // when the clock last stepped
    bool window_failed_ = false;
};

}  // namespace player::app
