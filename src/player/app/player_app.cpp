/*
 * Creates the player's windows and draws the current frame into them. ready() opens one or two
 * windows and registers them; later redraw requests go by window id to one of two drawing paths,
 * with or without the notes strip. Both paths take the frame from state_.current, fill the
 * window's buffer and present it only when every step has succeeded. The main thread's pipeline
 * renders the notes strips and whatever frames the cache does not supply.
 */
#include "player/app/player_app.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "player/app/window_layout.h"
#include "player/notes/notes.h"
#include "renderer_raster/render/pixmap.h"

namespace player::app {

// last_tick_ reads the clock through now_, so now_ must stay declared before it in the class:
// members are initialised in declaration order.
PlayerApp::PlayerApp(Presentation presentation, std::shared_ptr<const cache::FrameCache> cache,
                     SendRequest send_request, bool twin_view, std::function<Clock::time_point()> now)
    : presentation_(std::move(presentation)),
      cache_(std::move(cache)),
      send_request_(std::move(send_request)),
      twin_view_(twin_view),
      now_(std::move(now)),
      last_tick_(now_()) {}

void PlayerApp::ready(window::WindowSystem& ws) {
    std::vector<window::Size> monitors = ws.monitors();
    window::Size size = choose_window_size(ws.primary_monitor(), monitors, presentation_.base_size);
    create_window(ws, "Velloran Player", size, std::nullopt, false);
    // Attempted even when the main window failed; either failure ends the player.
    if (twin_view_) create_window(ws, "Velloran Player — Presenter", size, presenter_position(size), true);
}

void PlayerApp::create_window(window::WindowSystem& ws, const std::string& title, window::Size size,
                              std::optional<window::Position> position, bool show_notes) {
    // The result holds either a window id or an error. Only a created window enters windows_, so a
    // failed one gets no redraw requests and no key handling of its own.
    auto created = ws.create_window(title, size, position);
    if (const auto* error = std::get_if<window::CreateError>(&created)) {
        const char* what = error->stage == window::CreateStage::Window            ? "window"
                           : error->stage == window::CreateStage::GraphicsContext ? "graphics context"
                                                                                  : "surface";
        fmt::print(stderr, "error: failed to create {}: {}\n", what, error->message);
        std::fflush(stderr);
        window_failed_ = true;
        ws.stop();
        return;
    }
    windows_[std::get<window::WindowId>(created)] = PlayerWindow{show_notes};
}

// Closing either window ends the whole player, not just that window.
void PlayerApp::close_requested(window::WindowSystem& ws, window::WindowId) { ws.stop(); }

void PlayerApp::request_redraw_all(window::WindowSystem& ws) {
    for (const auto& entry : windows_) ws.request_redraw(entry.first);
}

void PlayerApp::redraw_requested(window::WindowSystem& ws, window::WindowId id) {
    auto it = windows_.find(id);
    // An id that was never registered is ignored.
    if (it == windows_.end()) return;
    window::Size size = ws.inner_size(id);
    // With no area there is nothing to draw, and nothing is presented.
    if (size.width == 0 || size.height == 0) return;
    if (it->second.show_notes)
        draw_with_notes(ws, id, size);
    else
        draw_clean(ws, id, size);
}

const std::vector<uint32_t>* PlayerApp::notes_strip(window::WindowId id, uint32_t width, uint32_t height) {
    const auto& segments = presentation_.segments;
    // Finds the scene whose half-open range holds the current frame: start 100 with 50 frames
    // covers 100 to 149. The sum is widened to 64 bits so that it cannot wrap.
    const auto segment = std::find_if(segments.begin(), segments.end(), [&](const open::SceneSegmentInfo& s) {
        return s.start_frame <= state_.current && uint64_t(state_.current) < uint64_t(s.start_frame) + s.frame_count;
    });
    if (segment == segments.end() || height < 1) return nullptr;
    const auto index = size_t(segment - segments.begin());
    // Cue frames are matched against a frame counted from the scene's start: global frame 120 in a
    // scene starting at 100 is local frame 20.
    const uint32_t local = state_.current - segment->start_frame;
    const uint32_t section = notes::section_of(segment->cue_frames, local);
    auto cached = strips_.find(id);
    // Each window keeps one strip, and it is reused only while scene, section, width and height
    // all match. Anything else the strip comes to depend on must join this test, or an outdated
    // strip will be shown.
    if (cached == strips_.end() || cached->second.segment != index || cached->second.section != section ||
        cached->second.width != width || cached->second.height != height) {
        NotesStrip strip{index, section, width, height, {}};
        const std::vector<std::string_view> texts = notes::notes_for_segment(segment->cue_frames, segment->notes, local);
        // A strip too large to render is not allocated either.
        if (!texts.empty() && renderer_raster::render::Pixmap::size_allowed(width, height)) {
            const renderer_core::scene::Scene scene = notes::build_notes_scene(texts, width, height);
            strip.words.resize(size_t(width) * height);
            // A failed render leaves the words empty, and that is stored too, so neither a failure
            // nor a section without notes is tried again at every redraw.
            if (!pipeline_.render_to_buffer(scene, width, height, strip.words).ok()) strip.words.clear();
        }
        cached = strips_.insert_or_assign(id, std::move(strip)).first;
    }
    // The pointer leads into strips_ and holds until this window's strip is next replaced, so
    // callers use it at once and do not keep it.
    return cached->second.words.empty() ? nullptr : &cached->second.words;
}

// A presenter window always renders its frame itself and asks the cache for nothing. The strip
// goes below the frame fitted into the rest of the window, as render_with_strip_to_buffer
// composes them.
void PlayerApp::draw_with_notes(window::WindowSystem& ws, window::WindowId id, window::Size size) {
    // A window too large to render gets nothing built for it, its strip included.
    if (!renderer_raster::render::Pixmap::size_allowed(size.width, size.height)) return;
    auto frame = presentation_.source.build_scene(state_.current);
    if (!frame.ok()) return;
    const uint32_t strip = strip_height(size.height);
    const std::vector<uint32_t>* strip_words = notes_strip(id, size.width, strip);

    auto buffer = ws.buffer(id, size);
    if (!buffer.ok()) return;
    // Without a strip the frame gets the full height. At 800 × 600 with a strip of 150 rows, the
    // frame takes 450 rows or 360000 words, and the strip's 120000 words fill the rest exactly.
    const uint32_t frame_height = strip_words ? size.height - strip : size.height;
    const size_t frame_words = size_t(size.width) * frame_height;
    if (!pipeline_.render_to_buffer(*frame, size.width, frame_height, buffer->first(frame_words)).ok()) return;
    if (strip_words) std::copy(strip_words->begin(), strip_words->end(), buffer->begin() + ptrdiff_t(frame_words));
    (void)ws.present(id);
}

void PlayerApp::draw_clean(window::WindowSystem& ws, window::WindowId id, window::Size size) {
    // Only the reference is taken under the cache's lock; the words are copied after.
    cache::FramePixels cached = cache_->find(state_.current, size.width, size.height);
    auto buffer = ws.buffer(id, size);
    if (!buffer.ok()) return;
    if (cached) {
        // The copy checks no lengths: it relies on the lookup and the buffer having been asked for
        // with the same size.
        std::copy(cached->begin(), cached->end(), buffer->begin());
    } else {
        // On a miss the frame is rendered here, straight into the window's buffer. Hit or miss,
        // the cache request follows only after presenting, and its result is ignored, so drawing
        // goes on when nobody listens.
        auto frame = presentation_.source.build_scene(state_.current);
        if (!frame.ok()) return;
        if (!pipeline_.render_to_buffer(*frame, size.width, size.height, *buffer).ok()) return;
    }
    (void)ws.present(id);
    (void)send_request_({state_.current, size.width, size.height, !state_.reverse});
}

}  // namespace player::app
