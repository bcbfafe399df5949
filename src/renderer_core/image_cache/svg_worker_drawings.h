#pragma once
// What a judge's child draws: the drawings it has parsed, and each draw onto just the part of its
// surface the drawing inks.

#include <array>
#include <cstdint>
#include <functional>
#include <list>

#include "renderer_core/image_cache/svg_judge_hook.h"

namespace renderer_core::resources {
class FontDb;
}

namespace renderer_core::image_cache {

// A judge's child: the drawings it has parsed, kept (the most recent few) for later draws, so
// that an animation's frames parse a drawing once.
class SvgWorkerDrawings {
public:
    SvgWorkerDrawings();
    ~SvgWorkerDrawings();
    SvgWorkerDrawings(const SvgWorkerDrawings&) = delete;
    SvgWorkerDrawings& operator=(const SvgWorkerDrawings&) = delete;

    // Where a raster draw's pixels go: room for `box.width` × `box.height` words, `box.width` × 4
    // bytes a row, in any state, or null when it cannot be had (the draw then ends the child).
    using PixelSink = std::function<std::uint8_t*(const SvgPixelBox& box)>;

    // Whether the drawing with this digest (parsed with this inflate bound) is kept parsed, so
    // that a request for it may come without its bytes.
    bool has(const std::array<std::uint8_t, 32>& digest, std::uint64_t max_bytes) const;

    // Parses the request's bytes exactly as parse_svg does here (or finds them parsed; a request
    // without bytes must name a drawing kept) and draws them as asked, with `fonts` (null: none).
    // Returns when the library survived it, with the box of a raster draw's pixels (empty when
    // nothing of the drawing shows).
    SvgPixelBox perform(const SvgJudgeRequest& request, const resources::FontDb* fonts, const PixelSink& sink);

    // Lets the least recently drawn drawings go (all but the last) while `over()` says the child
    // holds too much; how many went.
    std::size_t shed(const std::function<bool()>& over);

    // From now on a critical or warning message of GLib, Pango or librsvg ends the process: for
    // a child, where such a message is the library failing a check of its own.
    static void make_library_messages_fatal();

private:
    struct Entry;
    std::list<Entry> entries_;  // the most recently used first
    std::size_t kept_bytes_ = 0;  // of their sources
};

}  // namespace renderer_core::image_cache
