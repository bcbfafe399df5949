#pragma once
// render-pdf: selected frames of a document as the pages of one PDF file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"
#include "server/load_anim.h"
#include "server/render/frame_source.h"

namespace server::render {

struct PdfJob {
    std::filesystem::path output_file;
    std::optional<std::vector<uint32_t>> frames;  // global frames, one page each; absent: all
};

// On one blocking-pool thread: clears the image cache, evaluates the selection in order
// (stopping at the first failure), prunes the text cache, renders one page per frame and
// replaces the output file through a temporary sibling, so that any failure leaves an existing
// file as it was. The parent directory is not created. Prints "rendered {count} frame(s) to
// PDF at {output}". Fails with the engine's, the PDF renderer's or the system's message.
base::Status render_frames_to_pdf(const FrameSource& source, const PdfJob& job);

// render_frames_to_pdf on the document; a failure prints "error: {message}" and ends the
// process with status 1.
void render_anim_to_pdf(AnimationPtr anim, const PdfJob& job);

}  // namespace server::render
