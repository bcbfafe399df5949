#pragma once
// render-pdf: selected frames of a document as the pages of one PDF file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/pending_file.h"
#include "base/result.h"
#include "server/load_anim.h"
#include "server/render/frame_source.h"

namespace server::render {

// The pages of a PDF, each evaluated when its turn to be drawn comes and dropped after it.
struct PdfPages {
    size_t count = 0;
    // The frame page i shows, as messages name it.
    std::function<uint32_t(size_t page)> frame;
    // Evaluates page i; called once per page, in page order, on the writing thread.
    std::function<base::Result<renderer_core::scene::Scene>(size_t page)> build;
    // The image files the pages' scenes name, for loading them before the pages do; unset when
    // not known.
    std::function<engine::values::TextSet()> images;
};

// Writes the pages into `output` as they are drawn (memory does not grow with the page count)
// and commits it. Clears the image cache first and prunes the text cache at the end. Stops at
// the first failure or an interrupt; the output is then not committed. Fails with the build's
// or the PDF renderer's message, "out of memory rendering frame {n}", "interrupted", or
// base::PendingFile's "failed to …" messages. Blocking.
base::Status write_pdf(const PdfPages& pages, base::PendingFile& output);

struct PdfJob {
    std::filesystem::path output_file;
    std::optional<std::vector<uint32_t>> frames;  // global frames, one page each; absent: all
};

// Creates a temporary sibling of the output file first (so that an unusable output fails before
// any work), then on one blocking-pool thread: clears the image cache, evaluates each frame of
// the selection when its page is drawn (stopping at the first failure or an interrupt), writes
// the pages into the sibling as they are drawn, prunes the text cache, and renames the sibling
// over the output, so that any failure leaves an existing file as it was. The parent directory
// is not created. Prints "rendered {count} frame(s) to PDF at {output}". Fails with the
// engine's or the PDF renderer's message, "out of memory rendering frame {n}", "interrupted", or
// base::PendingFile's "failed to …" messages.
base::Status render_frames_to_pdf(const FrameScenes& source, const PdfJob& job);

// render_frames_to_pdf on the document; a failure prints "error: {message}" and ends the
// process with status 1.
void render_anim_to_pdf(AnimationPtr anim, const PdfJob& job);

}  // namespace server::render
