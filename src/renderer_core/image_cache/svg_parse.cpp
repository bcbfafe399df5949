// The one file that speaks librsvg (and libdeflate for compressed SVG).
#include "renderer_core/image_cache/svg_parse.h"

#include <algorithm>
#include <cstring>

#include <libdeflate.h>
#include <librsvg/rsvg.h>

#include "base/utf8.h"
#include "renderer_core/image_cache/svg_guard.h"
#include "renderer_core/resources/font_db.h"

namespace renderer_core::image_cache {
namespace {

// CSS pixels per inch: the unit every SVG length converts through.
constexpr double kDpi = 96.0;
// The size of a drawing that states neither a usable size nor a view box.
constexpr double kDefaultSide = 100.0;
// The most bytes one byte of deflate data can stand for.
constexpr std::uint64_t kMaxDeflateRatio = 1032;


struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// A length of the root element in pixels; percentages are of `base`.
double to_pixels(const RsvgLength& l, double base) {
    switch (l.unit) {
    case RSVG_UNIT_PERCENT: return l.length * base;
    case RSVG_UNIT_PX: return l.length;
    case RSVG_UNIT_EM: return l.length * 16.0;  // the initial font size
    case RSVG_UNIT_EX: return l.length * 8.0;
    case RSVG_UNIT_IN: return l.length * kDpi;
    case RSVG_UNIT_CM: return l.length * kDpi / 2.54;
    case RSVG_UNIT_MM: return l.length * kDpi / 25.4;
    case RSVG_UNIT_PT: return l.length * kDpi / 72.0;
    case RSVG_UNIT_PC: return l.length * kDpi / 6.0;
    }
    return l.length;
}

// The drawing's size: its width and height when both are absolute lengths; otherwise
// percentages of the view box (of 100 × 100 without one).
ImageSize drawing_size(RsvgHandle* h) {
    double w = 0, hgt = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt)) return {float(w), float(hgt)};
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength lw{1.0, RSVG_UNIT_PERCENT}, lh{1.0, RSVG_UNIT_PERCENT};
    RsvgRectangle vb{};
    rsvg_handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    double base_w = has_vb ? vb.width : kDefaultSide;
    double base_h = has_vb ? vb.height : kDefaultSide;
    return {float(has_w ? to_pixels(lw, base_w) : base_w), float(has_h ? to_pixels(lh, base_h) : base_h)};
}

}  // namespace

bool is_gzip(std::string_view d) { return d.size() >= 2 && std::uint8_t(d[0]) == 0x1F && std::uint8_t(d[1]) == 0x8B; }

std::optional<std::string> gunzip(std::string_view data, std::uint64_t max_bytes) {
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    if (!d) return std::nullopt;
    std::string out;
    std::size_t pos = 0;
    while (pos < data.size() && is_gzip(data.substr(pos))) {
        std::string_view member = data.substr(pos);
        // Deflate expands at most 1032-fold, so the rest of the input bounds what this member can
        // be, whatever its trailer claims. Start from the trailer's size (modulo 2^32; it may
        // lie) within that bound, and grow on demand.
        std::uint64_t room = max_bytes - out.size();
        std::uint64_t ceiling = std::min<std::uint64_t>(room, std::uint64_t(member.size()) * kMaxDeflateRatio);
        std::uint64_t want = 1;
        if (member.size() >= 4) {
            const auto* t = reinterpret_cast<const std::uint8_t*>(member.data() + member.size() - 4);
            want = std::uint64_t(t[0]) | std::uint64_t(t[1]) << 8 | std::uint64_t(t[2]) << 16 | std::uint64_t(t[3]) << 24;
        }
        ceiling = std::max<std::uint64_t>(ceiling, 1);
        std::uint64_t cap = std::min(std::max<std::uint64_t>(want, 1024), ceiling);
        for (;;) {
            std::size_t base = out.size();
            out.resize(base + cap);
            std::size_t used_in = 0, used_out = 0;
            libdeflate_result r = libdeflate_gzip_decompress_ex(d.get(), member.data(), member.size(), out.data() + base,
                                                                cap, &used_in, &used_out);
            if (r == LIBDEFLATE_SUCCESS) {
                out.resize(base + used_out);
                pos += used_in;
                break;
            }
            out.resize(base);
            if (r != LIBDEFLATE_INSUFFICIENT_SPACE || cap >= ceiling) return std::nullopt;
            cap = std::min(cap * 2, ceiling);
        }
    }
    if (pos == 0) return std::nullopt;
    return out;
}

std::optional<ParsedSvg> parse_svg(std::string_view bytes, std::shared_ptr<const resources::FontDb> fonts,
                                   std::uint64_t max_bytes) {
    base::Result<ParsedSvg> parsed = parse_svg_checked(bytes, std::move(fonts), max_bytes);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

base::Result<ParsedSvg> parse_svg_checked(std::string_view bytes, std::shared_ptr<const resources::FontDb> fonts,
                                          std::uint64_t max_bytes) {
    std::optional<std::string> inflated;
    if (is_gzip(bytes)) {
        inflated = gunzip(bytes, max_bytes);
        if (!inflated) return base::Error("damaged or oversized gzip data");
        bytes = *inflated;
    }
    if (!base::is_valid_utf8(bytes)) return base::Error("not UTF-8");
    // A panic inside librsvg would abort the process: what could cause one never reaches it.
    if (std::optional<std::string> why = svg_refusal(bytes)) return base::Error("refused: " + *why);
    GError* error = nullptr;
    // No base file and no flags: references to other files fail, and librsvg's own limits on
    // document size stay in force.
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error);
    if (!handle) {
        std::string message = error && error->message ? error->message : "unknown error";
        if (error) g_error_free(error);
        return base::Error(std::move(message));
    }
    rsvg_handle_set_dpi(handle, kDpi);
    ImageSize size = drawing_size(handle);
    return ParsedSvg{std::make_unique<SvgTree>(handle, std::move(fonts)), size};
}

std::optional<ParsedSvg> parse_svg_window(std::string_view source, std::shared_ptr<const resources::FontDb> fonts,
                                          const SvgWindow& window) {
    std::optional<std::string> inflated;
    if (is_gzip(source)) {
        inflated = gunzip(source, kMaxDataBytes);
        if (!inflated) return std::nullopt;
        source = *inflated;
    }
    std::optional<std::string> text = svg_window_document(source, window);
    if (!text) return std::nullopt;
    return parse_svg(*text, std::move(fonts));
}

SvgTree::SvgTree(RsvgHandle* handle, std::shared_ptr<const resources::FontDb> fonts)
    : handle_(handle), fonts_(std::move(fonts)) {}

SvgTree::~SvgTree() { g_object_unref(handle_); }

SvgTree::Lock SvgTree::lock() const {
    std::unique_lock<std::mutex> l(mutex_);
    if (fonts_) resources::bind_thread_font_map(*fonts_);
    return Lock(std::move(l), handle_);
}

}  // namespace renderer_core::image_cache
