#pragma once
// The SVG library's own verdict decides which drawings this process hands to it.
//
// librsvg aborts on some documents (a panic cannot cross its C interface), overflows its stack
// on others (deep chains of use elements, masks or groups) and never ends on a few (filters with
// absurd parameters); whether it does can depend on the scale it draws at. No analysis of a
// document ahead of the library follows every way it computes a size, recurses or loops. So,
// before bytes are parsed here and before each draw, the same bytes are parsed (and drawn, with
// the same transform onto a surface of the same size) in a child process under a CPU-time,
// address-space and stack limit, and only what the library survived there is done here. A
// critical or warning message of the libraries in the child (a failed check they carry on from,
// in a state that spoils later drawings) counts as failing. Verdicts are kept for the life of the
// process (the most recent 65536 of them), keyed by a digest of the bytes (and of the draw), so
// a drawing is judged once per scale it is drawn at.
//
// The executable installs the judge (set_svg_judge); its children run
// perform_svg_judge_request. Programs that install none (the test and benchmark binaries)
// parse and draw in this process unjudged.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _RsvgHandle RsvgHandle;

namespace renderer_core::resources {
class FontDb;
}

namespace renderer_core::image_cache {

// The CPU time a child may spend on one judgement.
inline constexpr int kSvgJudgeSeconds = 10;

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

// A judgement asked of a child.
struct SvgJudgeRequest {
    std::string_view bytes;  // exactly as given to parse_svg: plain or gzip-compressed
    std::uint64_t max_bytes = 0;  // what compressed bytes may inflate to
    // Text is laid out with the system fonts plus these directories; with no fonts at all (the
    // thread's default font map) when `with_fonts` is false.
    bool with_fonts = true;
    std::vector<std::string> font_dirs;
    std::optional<SvgDrawSpec> draw;  // none: parse only
};

// What became of a child that parsed (and drew) the bytes.
enum class SvgVerdict : std::uint8_t {
    Drawable,  // it finished
    Failed,    // it died (an abort, a crash, memory beyond its limit)
    TooSlow,   // it passed its CPU-time or wall-clock limit
};

// A judge: the verdict on a request, or nothing when none could be had (this process is being
// interrupted, no child could be started). Nothing is not remembered; the drawing is left out
// this time. Called from any thread, several calls at once.
using SvgJudge = std::function<std::optional<SvgVerdict>(const SvgJudgeRequest&)>;

// Installs the judge every later parse and draw asks first; an empty one turns judging off.
void set_svg_judge(SvgJudge judge);

// What a judge's child does: parses the request's bytes exactly as parse_svg does here, with
// `fonts` (null: none), and draws them as asked. Returns when the library survived it; from its
// first call on, a critical or warning message of GLib, Pango or librsvg ends the process.
void perform_svg_judge_request(const SvgJudgeRequest& request, std::shared_ptr<const resources::FontDb> fonts);

// Draws a parsed document into `cr` with librsvg, fitted to `viewport`; the caller holds the
// drawing's lock (SvgTree::lock) and passes its handle. With a judge installed the draw happens
// only once a child has drawn the same bytes with the same transform (its linear part, and its
// translation too when the drawing does not fit the surface) onto a surface of the same size;
// otherwise nothing is drawn, logged at WARN once per path and batch ("SVG image not drawn").
void draw_svg_document(cairo_t* cr, RsvgHandle* handle, const SvgViewport& viewport, SvgTarget target);

}  // namespace renderer_core::image_cache
