#pragma once
// The SVG library's own verdict decides which drawings this process hands to it, and raster
// drawings are drawn where they are judged.
//
// librsvg aborts on some documents (a panic cannot cross its C interface), overflows its stack
// on others (deep chains of use elements, masks or groups) and never ends on a few (filters with
// absurd parameters); whether it does can depend on the scale it draws at. No analysis of a
// document ahead of the library follows every way it computes a size, recurses or loops. So,
// before bytes are parsed here, the same bytes are parsed in a child process under a CPU-time,
// address-space and stack limit, and only what the library survived there is parsed here. Draws
// onto pixels happen in the child only: it draws the drawing with the same transform onto
// pixels shared with this process, which composites them; a child that fails gives no pixels.
// Draws onto PDF vectors are recorded there first (the same drawing calls onto a recording
// surface of the same size), and done here once the library survived them. A critical or
// warning message of the libraries in the child (a failed check they carry on from, in a state
// that spoils later drawings) counts as failing. The library's own failures and its CPU time are
// remembered for the life of the process (the most recent 65536 verdicts), keyed by a digest of
// the bytes, the draw and the fonts, so a drawing is judged once per scale it is drawn at.
//
// The executable installs the judge (set_svg_judge); its children run SvgWorkerDrawings
// (svg_worker_drawings.h).
// Programs that install none (the test and benchmark binaries) parse and draw in this process
// unjudged.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "renderer_core/image_cache/svg_layers.h"

typedef struct _cairo cairo_t;

namespace renderer_core::resources {
class FontDb;
}

namespace renderer_core::image_cache {

class SvgTree;
struct ParsedSvg;

// The CPU time a child may spend on one judgement: kSvgJudgeSeconds, and for a draw so many more
// per million pixels of the drawing's box as drawn (svg_judge_cpu_seconds), at most
// kSvgJudgeMaxSeconds: a guard against drawings that never end, far above what a drawing that
// ends costs, so that no verdict depends on how busy the machine is.
inline constexpr int kSvgJudgeSeconds = 10;
inline constexpr int kSvgJudgeSecondsPerMegapixel = 10;
inline constexpr int kSvgJudgeMaxSeconds = 300;

// What a drawing is drawn onto: pixels, or PDF vectors (where text and filters go other ways).
enum class SvgTarget : std::uint8_t { Raster, Pdf };

// The part of user space a document is fitted to (librsvg's viewport).
struct SvgViewport {
    double x = 0, y = 0, width = 0, height = 0;
};

// One draw as the library meets it: the matrix from user space to the target surface's pixels
// (cairo's xx, yx, xy, yy, x0, y0) and the surface's size in whole pixels (points for PDF).
struct SvgDrawSpec {
    SvgTarget target = SvgTarget::Raster;
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
    SvgViewport viewport;
    std::int32_t width = 1, height = 1;
};

// The CPU seconds a child may spend on a judgement of `draw` (none: a parse).
int svg_judge_cpu_seconds(const std::optional<SvgDrawSpec>& draw);

// A judgement asked of a child.
struct SvgJudgeRequest {
    std::string_view bytes;  // exactly as given to parse_svg: plain or gzip-compressed (a child's
                             // request holds none when it was told it has them parsed)
    std::array<std::uint8_t, 32> digest{};  // SHA-256 of `bytes`: a child keeps parsed drawings by it
    std::uint64_t max_bytes = 0;  // what compressed bytes may inflate to
    // Text is laid out with the system fonts plus these directories; with no fonts at all (the
    // thread's default font map) when `with_fonts` is false.
    bool with_fonts = true;
    std::vector<std::string> font_dirs;
    // None: parse only. A raster draw is drawn for keeps (SvgPixels); a PDF draw is only judged.
    std::optional<SvgDrawSpec> draw;
    // What this process read of the drawing's elements (all of them when it did not), which a
    // child takes rather than read them again.
    SvgFeatures features;
};

// What became of a child that parsed (and drew) the bytes.
enum class SvgVerdict : std::uint8_t {
    Drawable,  // it finished
    Failed,    // it died (an abort, a crash, memory beyond its limit)
    TooSlow,   // it passed its CPU-time or wall-clock limit
};

// A box of a draw's surface, in its pixels.
struct SvgPixelBox {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

// Bytes of `box.width` × `box.height` pixels.
inline std::size_t svg_pixel_bytes(const SvgPixelBox& box) {
    return box.empty() ? 0 : std::size_t(box.width) * std::size_t(box.height) * 4;
}

// What a child drew for a raster draw: premultiplied ARGB32 words as cairo lays them out,
// `box.width` × 4 bytes a row, covering `box` of the draw's surface; the drawing inks nothing
// of the surface outside it. An empty box holds no pixels.
struct SvgPixels {
    SvgPixelBox box;
    const std::uint8_t* data = nullptr;
    std::size_t stride() const { return std::size_t(box.width) * 4; }
};

struct SvgJudgement {
    SvgVerdict verdict = SvgVerdict::Drawable;
    // Whether the verdict is the drawing's own and holds for good: the library's failure, its CPU
    // time (a child stopped or starved is no verdict: another child is asked).
    bool lasting = true;
};

// What became of request `index` of a batch: its judgement, or nothing when none could be had
// (this process is being interrupted, no child could be started, children died of causes not the
// drawing's; not remembered: the drawing is left out this time); for a raster draw that finished,
// its pixels, valid only during the call.
using SvgJudged =
    std::function<void(std::size_t index, const std::optional<SvgJudgement>& judgement, const SvgPixels* pixels)>;

// A judge: judges a batch of requests, each on a child of its own as far as children can be had
// without waiting for one, and tells `judged` of each as it ends (on the calling thread, before
// returning). Several raster draws may be drawn ahead instead, as far as they go: only those
// drawn are told, as drawable, and the caller asks for the others one by one. Called from any
// thread, several calls at once.
using SvgJudge = std::function<void(std::span<const SvgJudgeRequest> requests, const SvgJudged& judged)>;

// Installs the judge every later parse and draw asks first; an empty one turns judging off.
void set_svg_judge(SvgJudge judge);

// Draws a parsed document into `cr` with librsvg, fitted to `viewport`. With a judge installed,
// a raster draw happens in a child, which draws the same bytes with the same transform onto
// pixels of the part of the surface's clip extent the drawing inks, composited here (with cr's
// clip and operator); a PDF draw happens here once a child has recorded the same drawing calls
// with the same transform (its linear part, and its translation too when the drawing does not
// fit the surface) on a surface of the same size. A refused draw draws nothing, logged at WARN
// once per path and batch ("SVG image not drawn"); one left out for want of a verdict is noted
// for the frame (take_lost_svg). Without a judge it is drawn here; the drawing's lock is taken.
void draw_svg_document(cairo_t* cr, const SvgTree& tree, const SvgViewport& viewport, SvgTarget target);

}  // namespace renderer_core::image_cache
