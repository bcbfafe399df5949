#pragma once
// Speaker notes: the notes of the cue section a frame belongs to, and the strip scene that
// shows them below the frame in a presenter window.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/document/raw_document.h"
#include "renderer_core/scene/scene.h"

namespace player::notes {

// The texts of the notes whose cue index equals the number of cue frames below `local_frame`
// (a cue frame ends its own section), in the notes' order. The views borrow from `notes`.
std::vector<std::string_view> notes_for_segment(std::span<const uint32_t> cue_frames,
                                                std::span<const engine::document::Note> notes, uint32_t local_frame);

// A width × height scene on a dark, slightly translucent grey, its coordinates in window
// pixels: one left-aligned text node 16 px from the left and top edges, each text its own
// paragraph, wrapped 16 px before the right edge. Measures the text with the calling thread's
// layout engine (Resources must be initialised). `texts` is not empty.
renderer_core::scene::Scene build_notes_scene(std::span<const std::string_view> texts, uint32_t width,
                                              uint32_t height);

}  // namespace player::notes
