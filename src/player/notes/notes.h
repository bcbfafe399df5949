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

// The cue section of `local_frame`: the number of cue frames below it (a cue frame ends its own
// section).
uint32_t section_of(std::span<const uint32_t> cue_frames, uint32_t local_frame);

// The texts of the notes whose cue index is `section_of(cue_frames, local_frame)`, in the notes'
// order. The views borrow from `notes`.
std::vector<std::string_view> notes_for_segment(std::span<const uint32_t> cue_frames,
                                                std::span<const engine::document::Note> notes, uint32_t local_frame);

// A width × height scene on a dark, slightly translucent grey, its coordinates in window
// pixels: one left-aligned text node 16 px from the left and top edges, each text its own
// paragraph, wrapped 16 px before the right edge. Measures the text with the calling thread's
// layout engine (Resources must be initialised). `texts` is not empty.
//
// Only what the strip can show is kept, whatever the texts are made of and whichever way they
// run: the texts are cut after what shows of the last visual line that starts above the strip's
// bottom edge (a line wider than the strip shows its start when it runs left to right and its
// end when it runs right to left), and texts (and empty ones) below the cut are left out. No
// more of a text is laid out than the strip could show of characters a pixel wide (characters
// without width counting as if they had one); a line that goes on past that is the last one
// shown and shows what its part laid out shows. So the work and the scene are bounded by the
// strip's size, not by the notes.
renderer_core::scene::Scene build_notes_scene(std::span<const std::string_view> texts, uint32_t width,
                                              uint32_t height);

}  // namespace player::notes
