// The playback clock, the keys and the cue and pause stops.

#include <chrono>

#include "player/app/player_app.h"

namespace player::app {

using window::Key;

void PlayerApp::advance_frame() {
    if (!state_.reverse) {
        if (uint64_t(state_.current) + 1 < total()) {
            ++state_.current;
            if (presentation_.cue_stops.contains(state_.current) || presentation_.pause_stops.contains(state_.current))
                state_.paused = true;
        } else {
            state_.paused = true;  // on the last frame: the frame stays
        }
        return;
    }
    if (state_.current > 0) {
        --state_.current;
        if (state_.current == 0 || presentation_.cue_stops.contains(state_.current) ||
            presentation_.pause_stops.contains(state_.current))
            state_.paused = true;
    } else {
        state_.paused = true;
    }
}

void PlayerApp::jump_to_next_cue() {
    // Cues are not checked against their scene's length, so a stop may lie past the last frame;
    // only stops inside the timeline count.
    auto next = presentation_.cue_stops.upper_bound(state_.current);
    state_.current = next != presentation_.cue_stops.end() && *next < total() ? *next : total() - 1;
    state_.paused = true;
    state_.reverse = false;
}

void PlayerApp::jump_to_prev_cue() {
    auto next = presentation_.cue_stops.lower_bound(state_.current);
    state_.current = next == presentation_.cue_stops.begin() ? 0 : *std::prev(next);
    state_.paused = true;
    state_.reverse = true;
}

Clock::duration PlayerApp::period() const {
    std::chrono::duration<double> seconds(1.0 / double(std::max<uint32_t>(presentation_.fps, 1)));
    return std::chrono::round<std::chrono::nanoseconds>(seconds);
}

window::Wait PlayerApp::before_wait(window::WindowSystem& ws) {
    if (state_.paused || total() == 0) return {};
    const Clock::time_point now = now_();
    const Clock::duration elapsed = std::max(now - last_tick_, Clock::duration::zero());
    // One step per wake-up at most: a late wake-up slows playback down rather than skipping.
    if (elapsed >= period()) {
        last_tick_ = now;
        advance_frame();
        request_redraw_all(ws);
    }
    return {last_tick_ + period()};
}

// Paused: play that way at once. Playing that way: jump to the cue ahead. Playing the other way:
// turn round.
void PlayerApp::press_direction(bool backwards) {
    if (state_.paused) {
        state_.paused = false;
        state_.reverse = backwards;
        advance_frame();
    } else if (state_.reverse == backwards) {
        backwards ? jump_to_prev_cue() : jump_to_next_cue();
    } else {
        state_.reverse = backwards;
    }
}

void PlayerApp::key_pressed(window::WindowSystem& ws, window::WindowId id, Key key) {
    auto window = windows_.find(id);
    switch (key) {
        case Key::End:
            state_.current = total() - 1;
            state_.paused = true;
            break;
        case Key::Home:
            state_.current = 0;
            state_.paused = true;
            break;
        case Key::Right:
        case Key::PageDown:
            press_direction(false);
            break;
        case Key::Left:
        case Key::PageUp:
            press_direction(true);
            break;
        case Key::Escape:
            if (window != windows_.end() && ws.is_fullscreen(id))
                ws.set_fullscreen(id, false);
            else
                ws.stop();
            return;
        case Key::F5:
            if (window != windows_.end()) ws.set_fullscreen(id, true);
            return;
        case Key::N:
            if (window != windows_.end()) {
                window->second.show_notes = !window->second.show_notes;
                ws.request_redraw(id);
            }
            return;
        case Key::Other:
            return;
    }
    request_redraw_all(ws);
}

}  // namespace player::app
