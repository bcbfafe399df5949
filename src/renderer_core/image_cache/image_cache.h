#pragma once
// The process-wide image cache: image files named by image nodes, decoded once per render batch
// and shared by every thread that evaluates or draws them.
//
// Three kinds of file load: raster images (PNG, JPEG; premultiplied RGBA8), SVG drawings (plain
// or gzip-compressed) and OpenRaster layer stacks. Nothing here reports an error: a load answers
// with an image or with nothing (null), and failures are not remembered.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "renderer_core/scene/scene.h"

typedef struct _RsvgHandle RsvgHandle;

namespace renderer_core::resources {
class FontDb;
}

namespace renderer_core::image_cache {

struct SvgSubject;

// An image's intrinsic size in pixels.
struct ImageSize {
    float width = 0;
    float height = 0;
    bool operator==(const ImageSize&) const = default;
};

// A parsed SVG drawing. librsvg handles must not be drawn from two threads at once, and SVG text
// is laid out while drawing, with the fonts of the database the drawing was parsed with. With a
// judge installed, raster draws happen in a child (draw_svg_document) and take no lock here.
class SvgTree {
public:
    // Takes the handle. `subject` holds the bytes it was parsed from while a judge is installed
    // (svg_judge_hook.h), so that its draws can be judged.
    SvgTree(RsvgHandle* handle, std::shared_ptr<const resources::FontDb> fonts,
            std::shared_ptr<const SvgSubject> subject = nullptr);
    ~SvgTree();
    SvgTree(const SvgTree&) = delete;
    SvgTree& operator=(const SvgTree&) = delete;

    // Exclusive use of the handle on the calling thread while it lives.
    class Lock {
    public:
        RsvgHandle* handle() const { return handle_; }

    private:
        friend class SvgTree;
        Lock(std::unique_lock<std::mutex> lock, RsvgHandle* handle) : lock_(std::move(lock)), handle_(handle) {}
        std::unique_lock<std::mutex> lock_;
        RsvgHandle* handle_;
    };

    // Takes the drawing's mutex and points this thread's SVG text at the drawing's fonts. Hold
    // the lock for every librsvg call on the handle made here (drawing, geometry queries).
    Lock lock() const;

    const std::shared_ptr<const resources::FontDb>& fonts() const { return fonts_; }
    const std::shared_ptr<const SvgSubject>& subject() const { return subject_; }

private:
    RsvgHandle* handle_;
    std::shared_ptr<const resources::FontDb> fonts_;
    std::shared_ptr<const SvgSubject> subject_;
    mutable std::mutex mutex_;  // serialises all use of handle_
};

struct Svg {
    std::unique_ptr<SvgTree> tree;
    // The bytes the tree was parsed from: the file's bytes, or the rewritten XML of a layer view.
    std::string source;
    // Whether librsvg may draw parts of it through layers the size of its whole viewport (group
    // opacity, masks, clip paths, filters, blend modes; see svg_draws_layers).
    bool draws_layers = true;
};

// Halved copies of a raster's pixels, for drawing it far below its size: level k holds
// ⌈w / 2^k⌉ × ⌈h / 2^k⌉ pixels, each the rounded average of the (up to) 2 × 2 pixels of level
// k − 1 it covers. A level is made on first use, kept as long as its image, and read by any
// number of threads at once. Copying or moving the owner gives a fresh set with none made.
class ReducedCopies {
public:
    struct Level {
        const std::uint8_t* pixels = nullptr;  // laid out as the image's own pixels
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    ReducedCopies() = default;
    ReducedCopies(const ReducedCopies&) noexcept {}
    ReducedCopies& operator=(const ReducedCopies&) noexcept;

    // Level k ≥ 1 of the image whose pixels (width × height words) are `pixels`, made now if
    // needed; none when memory for it cannot be had.
    std::optional<Level> level(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                               unsigned k) const;

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::vector<std::uint8_t>> levels_;  // levels_[i] is level i + 1
};

// Premultiplied 8-bit pixels in the drawing library's own layout, so that renderers draw from
// them without converting: each pixel one 32-bit word 0xAARRGGBB in the machine's byte order
// (bytes B, G, R, A on little-endian machines), red, green and blue premultiplied by alpha
// (⌊c × a / 255⌋), rows top to bottom, exactly width × height × 4 bytes.
struct Raster {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ReducedCopies reduced;
};

// One layer of an OpenRaster stack, its top-left corner at (x, y) in the stack.
struct OraLayer {
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::vector<std::uint8_t> pixels;  // as Raster::pixels
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ReducedCopies reduced;
};

struct Ora {
    std::vector<OraLayer> layers;  // drawing order: bottom layer first
};

using ImageContent = std::variant<Svg, Raster, Ora>;

struct CachedImage {
    ImageContent content;
    // SVG from load_image: the labels of its top-level layer groups in document order (possibly
    // empty); OpenRaster: every layer name, bottom first; null for rasters and SVG layer views.
    std::shared_ptr<const std::vector<scene::SharedText>> layer_labels;
    // Raster: the pixel size; SVG: the drawing's size; OpenRaster: the stack's w and h.
    ImageSize size;
};

using SharedImage = std::shared_ptr<const CachedImage>;

// The image at `path` (the cache key is the path exactly as given), loaded and cached on first
// use. The kind follows the extension (svg, svgz; png, jpg, jpeg; ora; any letter case); raster
// data is decoded by its content. Returns null for a missing, unreadable, unsupported or
// undecodable file, a path holding a NUL byte, an image over 2^28 pixels, a compressed SVG that
// inflates beyond 256 MiB, or an SVG the library fails on (svg_judge_hook.h); an SVG failure is logged
// at WARN once per path and batch ("SVG image not loaded").
SharedImage load_image(std::string_view path);

// The SVG at `path` with every labelled top-level layer group except the one labelled `label`
// hidden (all of them when none has the label), cached per path and label. Null when the file
// is not a loadable SVG.
SharedImage load_svg_layer(std::string_view path, std::string_view label);

// The size of load_image(path), or nothing.
std::optional<ImageSize> measure_image(std::string_view path);

// The SVG image this thread last left out (of a scene it evaluated or a picture it drew) for want
// of a verdict on it: its children died, were killed, stopped or starved past every retry, which
// is not the drawing's doing. Forgets it. A frame that lacks such an image must not leave the
// process as if whole.
std::optional<std::string> take_lost_svg();

// Empties the cache, so the next use of a path reads the file again; images held elsewhere stay
// valid. Logs "image cache cleared" (DEBUG, field removed) when it dropped anything.
void clear_image_cache();

// Where SVG loads take the font database for SVG text: Resources::init installs its fontdb()
// here. An SVG load before any source is installed ends the process as an internal fault.
void set_font_db_source(std::function<std::shared_ptr<const resources::FontDb>()> source);

}  // namespace renderer_core::image_cache
