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

// The document frames that become pages, ascending and without repeats: every frame
// 0 … total − 1, computed and never stored whatever the document's length, or a list no longer
// than the document's own cues and key frames.
class PageFrames {
public:
    static PageFrames all(uint32_t total) { return PageFrames(total, {}); }
    static PageFrames listed(std::vector<uint32_t> frames) { return PageFrames(0, std::move(frames)); }

    size_t size() const { return list_.empty() ? all_ : list_.size(); }
    uint32_t operator[](size_t i) const { return list_.empty() ? static_cast<uint32_t>(i) : list_[i]; }

private:
    PageFrames(uint32_t all, std::vector<uint32_t> list) : all_(all), list_(std::move(list)) {}
    uint32_t all_;                // with an empty list: the frame count
    std::vector<uint32_t> list_;  // the chosen frames, when not all
};

// The pages of one document. Cue and key frames are scene-local and are moved by their scene's
// start; one at or past its scene's end is kept and falls into a later scene (or past the last
// one) all the same.
PageFrames select_pages(const engine::document::AnimationDef& anim, FrameSelection selection);

// Loads every tree file in order (the first that fails ends the step), then draws the selected
// pages of each document into one PDF, each page evaluated when it is drawn so that memory does
// not grow with the page count (the image cache cleared before and the text cache pruned after
// each document). `output` is replaced through a temporary sibling, so that a failure or an
// interrupt leaves an existing file as it was. Fails with the read error, the engine's, the PDF
// renderer's or the system's message, "out of memory rendering frame {n}" or "interrupted".
// Blocking.
base::Status write_sequence_pdf(std::span<const std::filesystem::path> trees, FrameSelection selection,
                                const std::filesystem::path& output);

}  // namespace server::exports
