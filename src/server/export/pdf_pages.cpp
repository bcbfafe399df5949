#include "server/export/pdf_pages.h"

#include <algorithm>
#include <limits>
#include <set>

#include "base/files.h"
#include "renderer_core/glyph_cache/glyph_cache.h"
#include "renderer_core/image_cache/image_cache.h"
#include "renderer_pdf/pdf_renderer.h"
#include "server/sys/replace_file.h"

namespace server::exports {

namespace {

using renderer_core::scene::Scene;

// A scene-local frame on the document's timeline; a sum beyond the frame type stays at its end.
uint32_t document_frame(uint32_t start, uint32_t local) {
    return uint32_t(std::min<uint64_t>(uint64_t(start) + local, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

std::vector<uint32_t> select_pages(const engine::document::AnimationDef& anim, FrameSelection selection) {
    std::vector<uint32_t> frames;
    if (selection == FrameSelection::AllFrames) {
        const uint32_t total = anim.frame_count(std::nullopt);
        frames.reserve(total);
        for (uint32_t f = 0; f < total; ++f) frames.push_back(f);
        return frames;
    }
    std::set<uint32_t> chosen;
    const auto starts = anim.scene_starts();
    const auto infos = anim.scene_infos();
    for (size_t i = 0; i < infos.size(); ++i) {
        for (uint32_t cue : infos[i].cue_frames) chosen.insert(document_frame(starts[i], cue));
        if (selection == FrameSelection::CuePlusKeyFrames)
            for (uint32_t key : infos[i].key_frames) chosen.insert(document_frame(starts[i], key));
    }
    return {chosen.begin(), chosen.end()};
}

base::Status write_sequence_pdf(std::span<const std::filesystem::path> trees, FrameSelection selection,
                                const std::filesystem::path& output) {
    std::vector<Scene> pages;
    for (const std::filesystem::path& tree : trees) {
        VL_TRY(std::string text, base::read_text_file(tree));
        VL_TRY(auto anim, engine::document::AnimationDef::from_json(text));
        text = {};
        renderer_core::image_cache::clear_image_cache();
        base::Status evaluated;
        for (uint32_t frame : select_pages(*anim, selection)) {
            auto scene = anim->build_scene(frame, std::nullopt);
            if (!scene.ok()) {
                evaluated = std::move(scene).error();
                break;
            }
            pages.push_back(std::move(*scene));
        }
        renderer_core::glyph_cache::prune_text_cache();
        VL_CHECK(evaluated);
    }
    VL_TRY(std::vector<uint8_t> pdf, renderer_pdf::render_to_pdf(std::span<const Scene>(pages)));
    pages = {};
    return sys::replace_file(output, pdf);
}

}  // namespace server::exports
