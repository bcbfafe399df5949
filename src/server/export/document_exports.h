#pragma once
// The sequence exports that answer once, with a JSON record: the sequence PDF and the player
// package. Both rebuild every scene script of a sequence into a private directory, make their
// product in "exports" and remove the directory before they answer.

#include <cstdint>
#include <optional>
#include <string>

#include "server/export/pdf_pages.h"
#include "server/export/rebuild.h"

namespace server::exports {

// The body of POST /export-pdf.
struct ExportPdfParams {
    std::string seq_path;
    std::string filename;  // ".pdf" appended unless present
    uint32_t fps = 0;      // 0 is raised to 1
    FrameSelection frame_selection = FrameSelection::CueFrames;
};

// The body of POST /export-player.
struct ExportPlayerParams {
    std::string seq_path;
    std::string filename;  // ".vlpkg" appended unless present
    uint32_t fps = 0;      // 0 is raised to 1; also the package's playback rate
};

// The answer of both exports: {"success":true,"path":"exports/talk.pdf"} or
// {"success":false,"error":"Invalid filename"}, with its status (200, 400 or 500).
struct ExportPdfResult {
    bool success = false;
    std::optional<std::string> path;
    std::optional<std::string> error;

    std::string to_json() const;
};
struct ExportAnswer {
    int status = 200;
    ExportPdfResult result;
};

// A failure answered with 400: a refused name or an unusable sequence file.
ExportAnswer err(std::string message);

// The exports, run to their answer. Blocking.
ExportAnswer export_pdf(const ExportPdfParams& params, const SceneRunner& run);
ExportAnswer export_player(const ExportPlayerParams& params, const SceneRunner& run);

}  // namespace server::exports
