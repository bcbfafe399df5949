#include "server/export/pdf_pages.h"

#include <algorithm>
#include <limits>
#include <set>

#include "base/files.h"
#include "engine/document/animation_def.h"
#include "base/pending_file.h"
#include "renderer_core/cache_scope.h"
#include "server/render/render_pdf.h"

namespace server::exports {

namespace {

using engine::document::AnimationPtr;

// A scene-local frame on the document's timeline; a sum beyond the frame type stays at its end.
uint32_t document_frame(uint32_t start, uint32_t local) {
    return uint32_t(std::min<uint64_t>(uint64_t(start) + local, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

PageFrames select_pages(const engine::document::AnimationDef& anim, FrameSelection selection) {
    if (selection == FrameSelection::AllFrames) return PageFrames::all(anim.frame_count(std::nullopt));
    std::set<uint32_t> chosen;
    const auto starts = anim.scene_starts();
    const auto infos = anim.scene_infos();
    for (size_t i = 0; i < infos.size(); ++i) {
        for (uint32_t cue : infos[i].cue_frames) chosen.insert(document_frame(starts[i], cue));
        if (selection == FrameSelection::CuePlusKeyFrames)
            for (uint32_t key : infos[i].key_frames) chosen.insert(document_frame(starts[i], key));
    }
    return PageFrames::listed({chosen.begin(), chosen.end()});
}

base::Status write_sequence_pdf(std::span<const std::filesystem::path> trees, FrameSelection selection,
                                const std::filesystem::path& output) {
    struct Document {
        AnimationPtr anim;
        PageFrames frames;
        size_t first_page;  // the page number of its first page in the whole PDF
    };
    std::vector<Document> docs;
    size_t count = 0;
    for (const std::filesystem::path& tree : trees) {
        VL_TRY(std::string text, base::read_regular_text_file(tree, engine::document::max_document_bytes));
        VL_TRY(AnimationPtr anim, engine::document::AnimationDef::from_json(text));
        PageFrames frames = select_pages(*anim, selection);
        const size_t pages = frames.size();
        docs.push_back({std::move(anim), std::move(frames), count});
        count += pages;
    }
    VL_TRY(base::PendingFile file, base::PendingFile::create_regular(output));

    // Pages come in order, so the document of the next page is the current one or a later one.
    size_t doc = 0;
    renderer_core::CacheScope caches;
    auto locate = [&](size_t page) -> const Document& {
        while (doc + 1 < docs.size() && page >= docs[doc + 1].first_page) {
            ++doc;
            // The caches follow the documents: images of one are not kept while the next draws.
            caches.prune_text();
            caches.clear_images();
        }
        return docs[doc];
    };
    render::PdfPages pages;
    pages.count = count;
    pages.frame = [&](size_t page) {
        const Document& d = locate(page);
        return d.frames[page - d.first_page];
    };
    pages.build = [&](size_t page) {
        const Document& d = locate(page);
        return d.anim->build_scene(d.frames[page - d.first_page], std::nullopt);
    };
    return render::write_pdf(pages, file);
}

}  // namespace server::exports
