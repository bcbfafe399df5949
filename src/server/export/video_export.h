#pragma once
// The video exports: a frame range of the last build, or every frame of a rebuilt sequence,
// rendered into numbered PNG files in a private directory and encoded by ffmpeg into
// "exports/{filename}", reported as progress events.

#include <cstdint>
#include <optional>
#include <string>

#include "server/export/events.h"
#include "server/export/rebuild.h"
#include "server/load_anim.h"
#include "server/render/video_defaults.h"

namespace server::exports {

// The codec when a request names none.
inline std::string default_codec() { return std::string(render::kDefaultCodec); }

// The body of POST /export-video.
struct ExportParams {
    uint32_t width = 0;  // the target size counts when both sides are non-zero
    uint32_t height = 0;
    std::string filename;
    uint32_t fps = render::kDefaultFps;
    std::string codec = default_codec();
    uint32_t crf = render::kDefaultCrf;
    std::optional<uint32_t> from_frame;
    std::optional<uint32_t> to_frame;
    std::optional<uint32_t> scene_index;  // when set, the range is local to this scene
};

// The body of POST /export-seq-video.
struct ExportSeqVideoParams {
    std::string seq_path;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string filename;
    uint32_t fps = render::kDefaultFps;  // 0 is raised to 1
    std::string codec = default_codec();
    uint32_t crf = render::kDefaultCrf;
};

// The text of the encoder probe's failure.
inline constexpr std::string_view kNoFfmpeg =
    "ffmpeg is not installed or not in PATH. Please install ffmpeg to use video export.";

// Exports frames of `anim` (the last build; null when there is none). Every outcome is an event:
// progress per written frame, then "error", or "ffmpeg" and then "done" or "error". The private
// directory is gone before this returns. Blocking; runs to its end whether anyone still reads
// the events or not.
void do_export(const AnimationPtr& anim, const ExportParams& params, const EventSink& events);

// Exports every frame of every document of the sequence, rebuilt with `run`, as one video, with
// the same events (none while the scripts are rebuilt).
void do_export_seq_video(const ExportSeqVideoParams& params, const SceneRunner& run, const EventSink& events);

}  // namespace server::exports
