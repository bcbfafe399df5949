/*
 * Turns each list position of a batch into a PNG and, when asked, a JSON file of its scene tree.
 * The images the scenes name are loaded first, then each pool worker takes its positions through
 * evaluation, drawing, the wholeness check, encoding and writing. The callbacks in both arguments
 * run on several workers at once, so they must tolerate concurrent calls.
 */
#include "server/render/frame_files.h"

#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/catch_failures.h"
#include "base/thread_slot.h"
#include "renderer_core/scene/scene_json.h"
#include "renderer_raster/render/frame_pipeline.h"
#include "server/render/frame_pool.h"
#include "server/render/frame_whole.h"
#include "server/render/svg_preload.h"
#include "base/files.h"
#include "base/pending_file.h"

namespace server::render {

namespace {

using renderer_core::scene::Scene;
using renderer_raster::render::FramePipeline;
using renderer_raster::render::Pixmap;

std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

FramePipeline& worker_pipeline() {
    static base::ThreadSlot<FramePipeline> pipelines;
    return pipelines.get();
}

base::Status write_frame_file(const FrameFiles& files, uint32_t frame, const std::filesystem::path& path,
                              std::span<const uint8_t> bytes) {
    VL_CHECK(base::replace_file(path, bytes, /*sync=*/false));
    if (files.written) files.written(frame, path);
    return {};
}

base::Status render_frame(const FrameScenes& source, const FrameFiles& files, uint32_t frame, uint64_t number) {
    // An earlier frame on this thread may have failed before check_frame_whole took its lost-image
    // note; left in place, that note would fail this frame.
    start_frame();
    VL_TRY(Scene scene, source.build(frame));
    FramePipeline& pipeline = worker_pipeline();
    VL_TRY(const Pixmap& pixmap, files.fit ? pipeline.render_fitted(scene, files.fit->width, files.fit->height)
                                           : pipeline.render(scene, 1.0f));
    // A frame cut short by an interrupt writes nothing, its tree neither (evaluation loads the
    // SVG images it shows): an earlier file of its name stays.
    VL_CHECK(check_frame_whole());
    VL_TRY(std::span<const uint8_t> png, pipeline.encode_png(pixmap));
    VL_CHECK(write_frame_file(files, frame, base::join(files.dir, fmt::format("frame{}.png", number)), png));
    if (files.write_tree) {
        std::string json;
        renderer_core::scene::write_scene_json(json, scene);
        // The PNG is already in place, so a failure here fails the frame but leaves its picture.
        VL_CHECK(write_frame_file(files, frame, base::join(files.dir, fmt::format("frame{}.json", number)), as_bytes(json)));
    }
    return {};
}

}  // namespace

base::Status render_frame_files(const FrameScenes& source, const FrameFiles& files) {
    if (source.images) preload_svg_images(source.images(files.count, files.frame), files.workers);
    return run_frames_parallel(files.count, files.workers, [&](size_t i) {
        const uint32_t frame = files.frame(i);
        // For frames 7 and 3 without a number callback, the files are frame7.png and frame3.png; a
        // callback returning i gives frame0.png and frame1.png.
        const uint64_t number = files.number ? files.number(i) : frame;
        // The pool knows only list positions, so the frame number enters an out-of-memory message
        // here.
        return base::catch_failures([frame] { return fmt::format("rendering frame {}", frame); },
                                    [&] { return render_frame(source, files, frame, number); });
    });
}

}  // namespace server::render
