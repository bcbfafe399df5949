/*
 * Gathers the image strings of a document and derives from each, by text alone, a path, a
 * comparison key and an archive entry name, the last two from the same component split.
 */
#include "player/create/image_sources.h"

#include <vector>

#include <fmt/format.h>

#include "engine/document/image_sources.h"

namespace player::create {

namespace {

// The components of `path` other than empty ones (repeated or trailing "/") and ".".
std::vector<std::string_view> normal_components(std::string_view path) {
    // The views borrow from `path`, so its text must outlive them.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        // With no "/" left, `slash` is the size, so the last component is still taken and `i` then
        // passes the end.
        const std::size_t slash = std::min(path.find('/', i), path.size());
        const std::string_view c = path.substr(i, slash - i);
        if (!c.empty() && c != ".") out.push_back(c);
        i = slash + 1;
    }
    return out;
}

}  // namespace

engine::values::TextSet image_sources(const engine::document::AnimationDef& def) {
    engine::values::TextSet set;
    for (const auto& scene : def.scenes()) set.merge(engine::document::image_sources(scene));
    return set;
}

std::string resolved_path(std::string_view source) {
    if (source.starts_with('/')) return std::string(source);
    return "./" + std::string(source);
}

std::string same_file_key(std::string_view source) {
    // "a//b" and "./a/./b" both give "./a/b"; "/a/b" keeps its root and stays distinct.
    std::string key = source.starts_with('/') ? "/" : "./";
    const auto comps = normal_components(source);
    for (std::size_t i = 0; i < comps.size(); ++i) {
        if (i) key += '/';
        key.append(comps[i]);
    }
    return key;
}

std::string image_entry_name(std::size_t number, std::string_view source) {
    const auto comps = normal_components(source);
    // Without the ".." test, its second dot would count as an empty extension, giving "images/3.".
    if (!comps.empty() && comps.back() != "..") {
        const std::string_view last = comps.back();
        const std::size_t dot = last.rfind('.');
        if (dot != std::string_view::npos && dot != 0) return fmt::format("images/{}.{}", number, last.substr(dot + 1));
    }
    return fmt::format("images/{}", number);
}

}  // namespace player::create
