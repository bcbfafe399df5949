#include "server/render/svg_preload.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "renderer_core/image_cache/image_cache.h"
#include "server/render/frame_pool.h"

namespace server::render {
namespace {

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - std::ptrdiff_t(suffix.size()),
                      [](char s, char t) { return s == (t >= 'A' && t <= 'Z' ? char(t - 'A' + 'a') : t); });
}

}  // namespace

void preload_svg_images(const engine::values::TextSet& images, size_t workers) {
    std::vector<std::string_view> files;
    for (const engine::values::Text& t : images)
        if (t && (ends_with_nocase(*t, ".svg") || ends_with_nocase(*t, ".svgz"))) files.push_back(*t);
    // A thread per so many files: each load is a round trip to a judge's child, whose making
    // costs more than a few loads one after the other; with one thread the frames may as well
    // load them.
    constexpr size_t kFilesPerThread = 16;
    const size_t threads = std::min(workers, (files.size() + kFilesPerThread - 1) / kFilesPerThread);
    if (threads < 2) return;
    (void)run_frames_parallel(files.size(), threads, [&](size_t i) -> base::Status {
        renderer_core::image_cache::load_image(files[i]);
        return {};
    });
}

}  // namespace server::render
