#pragma once
// The sequence PDF: which frames of each animation document become pages, and the product step
// that turns the rebuilt documents into one PDF file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"
#include "engine/document/animation_def.h"

namespace server::exports {

enum class FrameSelection : uint8_t {
    CueFrames,         // "cue_frames": every scene's cue frames
    CuePlusKeyFrames,  // "cue_plus_key_frames": every scene's cue and key frames
    AllFrames,         // "all_frames": every frame of the document
};

// The document frames that become pages, ascending and without repeats. Cue and key frames are
// scene-local and are moved by their scene's start; one at or past its scene's end is kept and
// falls into a later scene (or past the last one) all the same.
std::vector<uint32_t> select_pages(const engine::document::AnimationDef& anim, FrameSelection selection);

// Loads every tree file in order, evaluates its selected frames (the image cache cleared before
// and the text cache pruned after each document), renders all pages into one PDF and replaces
// `output` through a temporary sibling, so that a failure leaves an existing file as it was.
// Fails with the read error, the engine's, the PDF renderer's or the system's message. Blocking.
base::Status write_sequence_pdf(std::span<const std::filesystem::path> trees, FrameSelection selection,
                                const std::filesystem::path& output);

}  // namespace server::exports
