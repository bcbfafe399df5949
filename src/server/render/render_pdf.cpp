#include "server/render/render_pdf.h"

#include <cstdio>

#include <fmt/format.h>

#include "renderer_core/glyph_cache/glyph_cache.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_pdf/pdf_renderer.h"
#include "server/render/selection.h"
#include "server/runtime/runtime.h"
#include "server/sys/process.h"
#include "server/sys/replace_file.h"

namespace server::render {

namespace {

base::Status write_pdf(const FrameSource& source, const std::vector<uint32_t>& selection,
                       const std::filesystem::path& output) {
    renderer_core::image_cache::clear_image_cache();
    std::vector<renderer_core::scene::Scene> pages;
    pages.reserve(selection.size());
    for (uint32_t n : selection) {
        VL_TRY(auto scene, source.build(n));
        pages.push_back(std::move(scene));
    }
    renderer_core::glyph_cache::prune_text_cache();
    VL_TRY(std::vector<uint8_t> pdf, renderer_pdf::render_to_pdf(std::span<const renderer_core::scene::Scene>(pages)));
    pages.clear();
    return sys::replace_file(output, pdf);
}

}  // namespace

base::Status render_frames_to_pdf(const FrameSource& source, const PdfJob& job) {
    const std::vector<uint32_t> selection = select_frames(job.frames, source.total);
    VL_CHECK(runtime::current().run_blocking([&] { return write_pdf(source, selection, job.output_file); }));
    fmt::print("rendered {} frame(s) to PDF at {}\n", selection.size(), sys::display(job.output_file));
    std::fflush(stdout);
    return {};
}

void render_anim_to_pdf(AnimationPtr anim, const PdfJob& job) {
    base::Status done = render_frames_to_pdf(frames_of(std::move(anim)), job);
    if (!done.ok()) sys::fail(done.error().message);
}

}  // namespace server::render
