#include "server/export/video_export.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/pending_file.h"
#include "engine/document/animation_def.h"
#include "renderer_core/cache_scope.h"
#include "server/export/frame_range.h"
#include "server/export/names.h"
#include "server/export/render_frames.h"
#include "server/export/sequence.h"
#include "server/render/ffmpeg.h"

namespace server::exports {

namespace {

using engine::document::AnimationDef;

// The frame files are made; what remains is the same for both exports: the "ffmpeg" event, the
// `exports` directory, the encoder and the final event.
void encode(const std::filesystem::path& frames_dir, const std::string& filename, uint32_t fps,
            const std::string& codec, uint32_t crf, const EventSink& events) {
    events(ffmpeg_event());
    if (base::Status made = create_exports_dir(); !made.ok()) return events(error_event(made.error().message));
    const std::string output = export_path(filename);
    // As for the other exports, only a regular file is replaced: a FIFO left in the project's
    // `exports` directory would hold ffmpeg for ever.
    base::Result<base::PendingFile> pending = base::PendingFile::create_regular(output);
    if (!pending.ok()) return events(error_event(pending.error().message));
    base::Status encoded = render::run_ffmpeg(
        {.frames_dir = frames_dir, .fps = fps, .codec = codec, .crf = crf, .output = output}, *pending);
    events(encoded.ok() ? done_event(output) : error_event(encoded.error().message));
}

base::Status render_range(const AnimationPtr& anim, FrameRange frames, engine::document::SceneIndex scene_index,
                          std::optional<render::Resolution> fit, const std::filesystem::path& dir,
                          const EventSink& events) {
    render::FrameScenes source;
    source.build = [&](uint32_t frame) { return anim->build_scene(frame, scene_index); };
    Progress progress(frames.size(), events);
    renderer_core::CacheScope caches;
    return render_numbered_frames(source, frames.first, frames.size(), 0, fit, dir, progress);
}

// Loads the tree files in order, then renders every frame of each document, numbered across the
// whole sequence; the image cache is cleared before the first document and after each one.
base::Status render_sequence(const std::vector<std::filesystem::path>& trees, std::optional<render::Resolution> fit,
                             const std::filesystem::path& dir, const EventSink& events) {
    std::vector<AnimationPtr> docs;
    uint64_t total = 0;
    for (const std::filesystem::path& tree : trees) {
        VL_TRY(std::string text, base::read_regular_text_file(tree, engine::document::max_document_bytes));
        VL_TRY(AnimationPtr anim, AnimationDef::from_json(text));
        total += anim->frame_count(std::nullopt);
        docs.push_back(std::move(anim));
    }
    Progress progress(total, events);
    renderer_core::CacheScope caches;
    base::Status rendered;
    uint64_t offset = 0;
    for (const AnimationPtr& anim : docs) {
        render::FrameScenes source = render::frames_of(anim);
        rendered = render_numbered_frames(source, 0, source.total, offset, fit, dir, progress);
        caches.clear_images();
        if (!rendered.ok()) break;
        offset += source.total;
    }
    return rendered;
}

}  // namespace

void do_export(const AnimationPtr& anim, const ExportParams& params, const EventSink& events) {
    // The name is used as checked, without surrounding white space, which would otherwise end
    // up in the extension ffmpeg chooses the container by.
    auto filename = check_filename(params.filename);
    if (!filename) return events(error_event(kInvalidFilename));
    if (!anim) return events(error_event("No animation loaded"));
    if (!render::probe_ffmpeg()) return events(error_event(kNoFfmpeg));

    engine::document::SceneIndex scene;
    if (params.scene_index) scene = *params.scene_index;
    auto frames = clamp_range(anim->frame_count(scene), params.from_frame, params.to_frame);
    if (!frames.ok()) return events(error_event(frames.error().message));

    auto ws = make_workspace("velloran-export-", false);
    if (!ws.ok()) return events(error_event(ws.error().message));
    base::Status rendered =
        render_range(anim, *frames, scene, fit_into(params.width, params.height), ws->dir.path(), events);
    if (!rendered.ok()) return events(error_event(fmt::format("Render failed: {}", rendered.error().message)));
    encode(ws->dir.path(), *filename, params.fps, params.codec, params.crf, events);
}

void do_export_seq_video(const ExportSeqVideoParams& params, const SceneRunner& run, const EventSink& events) {
    auto filename = check_filename(params.filename);
    if (!filename) return events(error_event(kInvalidFilename));
    if (!render::probe_ffmpeg()) return events(error_event(kNoFfmpeg));
    auto scripts = read_sequence(params.seq_path);
    if (!scripts.ok()) return events(error_event(scripts.error().message));
    const uint32_t fps = std::max<uint32_t>(params.fps, 1);

    auto ws = make_workspace("velloran-seqvideo-", true);
    if (!ws.ok()) return events(error_event(ws.error().message));
    auto trees = rebuild_scenes(*scripts, fps, ws->trees, run);
    if (!trees.ok()) {
        ws->dir.remove();
        return events(error_event(trees.error().message));
    }
    base::Status rendered = render_sequence(*trees, fit_into(params.width, params.height), ws->frames, events);
    if (!rendered.ok()) return events(error_event(fmt::format("Render failed: {}", rendered.error().message)));
    encode(ws->frames, *filename, fps, params.codec, params.crf, events);
}

}  // namespace server::exports
