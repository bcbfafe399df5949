#include "server/render/render_pdf.h"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "base/catch_failures.h"
#include "base/files.h"
#include "base/interrupt.h"
#include "base/pending_file.h"
#include "renderer_core/cache_scope.h"
#include "renderer_pdf/pdf_renderer.h"
#include "server/render/frame_pool.h"
#include "server/render/frame_whole.h"
#include "server/render/selection.h"
#include "server/render/svg_preload.h"
#include "server/runtime/runtime.h"
#include "server/sys/process.h"

namespace server::render {

namespace {

using renderer_core::scene::Scene;

constexpr size_t kWriteChunk = size_t(1) << 20;

}  // namespace

// Each page's scene is evaluated when the page is drawn and dropped after it, and the bytes go
// straight into the pending file, so memory does not grow with the page count.
base::Status write_pdf(const PdfPages& pages, base::PendingFile& output) {
    renderer_core::CacheScope caches;
    if (pages.images) preload_svg_images(pages.images(), worker_count(std::nullopt));
    std::optional<Scene> scene;
    uint32_t frame = 0;
    const base::AllocationWatch allocations;
    auto page = [&](size_t i) -> base::Result<const Scene*> {
        scene.reset();
        // The page before, drawn meanwhile, must hold all its images.
        if (i > 0) VL_CHECK(check_frame_whole());
        start_frame();
        if (base::interrupt_signal() != 0) return base::Error("interrupted");
        // The page before ran out of memory (it is named by the error catch_failures makes).
        if (allocations.failed()) return base::Error("out of memory");
        frame = pages.frame(i);
        VL_TRY(scene, pages.build(i));
        return &*scene;
    };
    // cairo hands over many small pieces: they are gathered into large writes.
    std::vector<uint8_t> pending;
    pending.reserve(kWriteChunk);
    base::Status write_failure;
    auto flush = [&] {
        if (write_failure.ok() && !pending.empty()) write_failure = output.write(pending);
        pending.clear();
        return write_failure.ok();
    };
    auto sink = [&](std::span<const uint8_t> bytes) {
        if (pending.size() + bytes.size() > kWriteChunk && !flush()) return false;
        if (bytes.size() >= kWriteChunk) {
            write_failure = output.write(bytes);
            return write_failure.ok();
        }
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        return true;
    };
    base::Status done = base::catch_failures([&] { return fmt::format("rendering frame {}", frame); },
                                             [&] { return renderer_pdf::write_pdf_pages(pages.count, page, sink); });
    if (done.ok()) {
        done = check_frame_whole();  // the last page
        if (done.ok()) flush();
    }
    scene.reset();
    if (!write_failure.ok()) return write_failure;
    VL_CHECK(done);
    if (base::interrupt_signal() != 0) return base::Error("interrupted");
    return output.commit();
}

base::Status render_frames_to_pdf(const FrameScenes& source, const PdfJob& job) {
    // Claimed before anything is evaluated: a missing directory or a directory in the way fails
    // at once.
    VL_TRY(base::PendingFile output, base::PendingFile::create(job.output_file, /*in_place_fallback=*/true));
    const Selection selection(job.frames, source.total);
    const std::function<uint32_t(size_t)> frame = [&](size_t i) { return selection[i]; };
    PdfPages pages{selection.size(), frame, [&](size_t i) { return source.build(selection[i]); }, {}};
    if (source.images) pages.images = [&] { return source.images(selection.size(), frame); };
    VL_CHECK(runtime::current().run_blocking([&] { return write_pdf(pages, output); }));
    fmt::print("rendered {} frame(s) to PDF at {}\n", selection.size(), base::display(job.output_file));
    std::fflush(stdout);
    return {};
}

void render_anim_to_pdf(AnimationPtr anim, const PdfJob& job) {
    base::Status done = render_frames_to_pdf(frames_of(std::move(anim)), job);
    if (!done.ok()) sys::fail(done.error().message);
}

}  // namespace server::render
