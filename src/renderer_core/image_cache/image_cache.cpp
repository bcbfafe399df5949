#include "renderer_core/image_cache/image_cache.h"

#include <unordered_map>
#include <unordered_set>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/files.h"
#include "base/load_once.h"
#include "base/log.h"
#include "renderer_core/image_cache/ora.h"
#include "renderer_core/image_cache/raster_decode.h"
#include "renderer_core/image_cache/svg_layers.h"
#include "renderer_core/image_cache/svg_parse.h"
#include "renderer_core/image_cache/svg_verdict_cache.h"

namespace renderer_core::image_cache {
namespace {

constexpr const char* kTarget = "renderer_core::image_cache";

// The process-wide map from key (a path, or path NUL label for a layer view) to image. The lock
// is held for a lookup, a store or a clear, never while a file is read or decoded.
class ImageCache {
public:
    // Whether a failure to load `path` is the first of this batch (it is then worth a message).
    bool first_failure(const std::string& path) {
        std::lock_guard<std::mutex> l(mutex_);
        return failed_.insert(path).second;
    }

    // The image under `key`, made by `load` (no lock held) on a miss. Threads that miss a key
    // while it is being loaded wait for that load instead of decoding the file again: a photo
    // decoded by every render worker at once would cost its memory once per worker. A failed
    // load gives them nothing and is not remembered.
    template <class Load>
    SharedImage get_or_load(const std::string& key, Load load) {
        return loads_.get(
            mutex_, key,
            [&]() -> std::optional<SharedImage> {
                if (auto it = map_.find(key); it != map_.end()) return it->second;
                return std::nullopt;
            },
            [&]() -> SharedImage {
                std::optional<CachedImage> loaded = load();
                return loaded ? std::make_shared<const CachedImage>(std::move(*loaded)) : nullptr;
            },
            [&](const SharedImage& image) {
                if (image) map_.insert_or_assign(key, image);
            });
    }

    // Whether the last load of `path` failed for want of a verdict; notes that it did or not.
    bool lost(const std::string& path) {
        std::lock_guard<std::mutex> l(mutex_);
        return lost_.count(path) != 0;
    }
    void set_lost(const std::string& path, bool lost) {
        std::lock_guard<std::mutex> l(mutex_);
        if (lost) lost_.insert(path);
        else lost_.erase(path);
    }

    std::size_t clear() {
        std::unordered_map<std::string, SharedImage> dropped;
        {
            std::lock_guard<std::mutex> l(mutex_);
            dropped.swap(map_);
            failed_.clear();
            lost_.clear();
            // Loads under way finish for their callers but are not stored: the next use reads
            // the file as it is now.
            loads_.forget_all();
        }
        return dropped.size();  // images are released outside the lock
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, SharedImage> map_;
    std::unordered_set<std::string> failed_;  // paths whose failure was reported since the last clear
    std::unordered_set<std::string> lost_;    // SVG paths whose last load had no verdict
    base::LoadOnce<std::string, SharedImage> loads_;
};

ImageCache& cache() {
    static ImageCache instance;
    return instance;
}

struct FontDbSource {
    std::mutex mutex;
    std::function<std::shared_ptr<const resources::FontDb>()> get;
};

FontDbSource& font_db_source() {
    static FontDbSource source;
    return source;
}

std::shared_ptr<const resources::FontDb> current_font_db() {
    std::function<std::shared_ptr<const resources::FontDb>()> get;
    {
        FontDbSource& s = font_db_source();
        std::lock_guard<std::mutex> l(s.mutex);
        get = s.get;
    }
    if (!get) base::fault("renderer_core::Resources::init() must be called before rendering");
    return get();
}

// The whole file, or nothing when it cannot be read or exceeds the data bound.
std::optional<std::string> read_file(const std::string& path) {
    base::Result<std::string> bytes = base::read_regular_file(path, kMaxDataBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// The lower-cased extension of the path's file name: the text after its last "."; none when the
// only "." starts the name. Only ASCII letters are lowered: every extension we accept is ASCII,
// and no non-ASCII letter lower-cases into one of their letters.
std::string extension_of(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

// A failed SVG load is reported once per path and batch: every frame tries the file again.
std::optional<CachedImage> load_svg(const std::string& path, std::string source, bool with_labels) {
    base::Result<ParsedSvg> parsed = parse_svg_checked(source, current_font_db(), kMaxSvgBytes, path);
    cache().set_lost(path, !parsed && parsed.error().message == refusal_text(SvgRefusal::NoVerdict) &&
                               base::interrupt_signal() == 0);
    if (!parsed) {
        if (cache().first_failure(path))
            VL_WARN(kTarget, "SVG image not loaded", {"path", path}, {"reason", parsed.error().message});
        return std::nullopt;
    }
    std::shared_ptr<const std::vector<scene::SharedText>> labels;
    if (with_labels) {
        auto list = std::make_shared<std::vector<scene::SharedText>>();
        for (std::string& l : svg_layer_labels(source)) list->push_back(scene::make_text(std::move(l)));
        labels = std::move(list);
    }
    return CachedImage{Svg{std::move(parsed->tree), std::move(source), parsed->features.layers}, std::move(labels),
                       parsed->size};
}

std::optional<CachedImage> load_file(const std::string& path) {
    std::string ext = extension_of(path);
    bool svg = ext == "svg" || ext == "svgz";
    bool raster = ext == "png" || ext == "jpg" || ext == "jpeg";
    if (!svg && !raster && ext != "ora") return std::nullopt;
    std::optional<std::string> bytes = read_file(path);
    if (!bytes) return std::nullopt;
    if (svg) return load_svg(path, std::move(*bytes), true);
    if (raster) {
        std::optional<RawPixmap> px = decode_raster(*bytes);
        if (!px) return std::nullopt;
        rgba_to_native(px->pixels);
        ImageSize size{float(px->width), float(px->height)};
        return CachedImage{Raster{std::move(px->pixels), px->width, px->height, {}}, nullptr, size};
    }
    return load_ora_from_data(*bytes);
}

}  // namespace

bool first_failure_in_batch(const std::string& path) { return cache().first_failure(path); }

SharedImage load_image(std::string_view path_view) {
    // C calls would read such a path only up to the NUL, so it could alias another file.
    if (path_view.find('\0') != std::string_view::npos) return nullptr;
    std::string path(path_view);
    SharedImage image = cache().get_or_load(path, [&] { return load_file(path); });
    // Left out for want of a verdict, by this thread's load or another's it waited for.
    if (!image && cache().lost(path)) note_lost_svg(path);
    return image;
}

SharedImage load_svg_layer(std::string_view path, std::string_view label) {
    if (path.find('\0') != std::string_view::npos) return nullptr;
    std::string key;
    key.reserve(path.size() + 1 + label.size());
    key.append(path).push_back('\0');
    key.append(label);
    // The view's own key differs from the whole drawing's, which it loads first.
    return cache().get_or_load(key, [&]() -> std::optional<CachedImage> {
        SharedImage whole = load_image(path);
        if (!whole) return std::nullopt;
        const Svg* svg = std::get_if<Svg>(&whole->content);
        if (!svg) return std::nullopt;
        // An SVG the XML reader cannot read (compressed, say) shows whole in every view.
        std::string source = hide_other_layers(svg->source, label).value_or(svg->source);
        return load_svg(std::string(path), std::move(source), false);
    });
}

std::optional<ImageSize> measure_image(std::string_view path) {
    SharedImage image = load_image(path);
    if (!image) return std::nullopt;
    return image->size;
}

void clear_image_cache() {
    forget_drawn_pixels();
    std::size_t removed = cache().clear();
    if (removed > 0) VL_DEBUG(kTarget, "image cache cleared", {"removed", removed});
}

void set_font_db_source(std::function<std::shared_ptr<const resources::FontDb>()> source) {
    FontDbSource& s = font_db_source();
    std::lock_guard<std::mutex> l(s.mutex);
    s.get = std::move(source);
}

}  // namespace renderer_core::image_cache
