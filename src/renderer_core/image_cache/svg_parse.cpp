// Parsing with librsvg (and zlib for compressed SVG); drawing is in svg_draw.cpp.
#include "renderer_core/image_cache/svg_parse.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>
#include <librsvg/rsvg.h>

#include "base/utf8.h"
#include "renderer_core/image_cache/svg_verdict_cache.h"
#include "renderer_core/resources/font_db.h"

namespace renderer_core::image_cache {
namespace {

// CSS pixels per inch: the unit every SVG length converts through.
constexpr double kDpi = 96.0;
// The size of a drawing that states neither a usable size nor a view box.
constexpr double kDefaultSide = 100.0;
// A digest of the fonts a drawing's text is laid out with, for the keys of its verdicts.
std::uint64_t fonts_key(bool with_fonts, const std::vector<std::string>& dirs) {
    std::uint64_t h = with_fonts ? 0xcbf29ce484222325ull : 0x84222325cbf29ce4ull;  // FNV-1a
    for (const std::string& d : dirs) {
        for (char c : d) h = (h ^ std::uint8_t(c)) * 0x100000001B3ull;
        h = (h ^ 0x100) * 0x100000001B3ull;  // ends each name, so that lists differ from their joins
    }
    return h;
}

// Inflates the gzip members that `data` starts with, one after the other, handing the output to
// `sink` piece by piece (sink(bytes, count) returns false to stop). False when the data is not
// gzip, is damaged or cut short, or `sink` stopped. What follows the last member is ignored.
template <class Sink>
bool inflate_members(std::string_view data, Sink sink) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;  // 16: gzip framing
    char buffer[std::size_t(1) << 16];
    std::size_t pos = 0;
    bool ok = is_gzip(data);
    while (ok && pos < data.size() && is_gzip(data.substr(pos))) {
        inflateReset(&z);
        // Inputs are bounded far below 4 GiB (kMaxDataBytes).
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
        z.avail_in = uInt(data.size() - pos);
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            int r = inflate(&z, Z_NO_FLUSH);
            std::size_t made = sizeof buffer - z.avail_out;
            if (made > 0 && !sink(buffer, made)) ok = false;
            if (!ok || r == Z_STREAM_END) break;
            if (r != Z_OK) ok = false;  // damaged, or the input ended first (Z_BUF_ERROR)
        }
        pos = std::size_t(reinterpret_cast<const char*>(z.next_in) - data.data());
    }
    inflateEnd(&z);
    return ok;
}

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

// Parses plain SVG text (UTF-8) into a tree whose text is laid out with `fonts`.
base::Result<ParsedSvg> parse_text(std::string_view text, std::shared_ptr<const resources::FontDb> fonts,
                                   std::shared_ptr<const SvgSubject> subject) {
    GError* error = nullptr;
    // No base file and no flags: references to other files fail, and librsvg's own limits on
    // document size stay in force.
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
    if (!handle) {
        std::string message = error && error->message ? error->message : "unknown error";
        if (error) g_error_free(error);
        return base::Error(std::move(message));
    }
    rsvg_handle_set_dpi(handle, kDpi);
    ImageSize size = drawing_size(handle);
    return ParsedSvg{std::make_unique<SvgTree>(handle, std::move(fonts), std::move(subject)), size};
}

}  // namespace

bool is_gzip(std::string_view d) { return d.size() >= 2 && std::uint8_t(d[0]) == 0x1F && std::uint8_t(d[1]) == 0x8B; }

std::optional<std::string> gunzip(std::string_view data, std::uint64_t max_bytes) {
    // Counted first, kept then: what inflates beyond the bound is refused after inflating that
    // much into a small buffer, without ever holding it.
    std::uint64_t size = 0;
    auto count = [&](const char*, std::size_t n) { return (size += n) <= max_bytes; };
    if (!inflate_members(data, count)) return std::nullopt;
    std::string out(size, '\0');
    std::size_t at = 0;
    if (!inflate_members(data, [&](const char* p, std::size_t n) {
            if (n > out.size() - at) return false;
            std::memcpy(out.data() + at, p, n);
            at += n;
            return true;
        }) ||
        at != out.size())
        return std::nullopt;
    return out;
}

std::optional<ParsedSvg> parse_svg(std::string_view bytes, std::shared_ptr<const resources::FontDb> fonts,
                                   std::uint64_t max_bytes) {
    base::Result<ParsedSvg> parsed = parse_svg_checked(bytes, std::move(fonts), max_bytes);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

base::Result<ParsedSvg> parse_svg_checked(std::string_view bytes, std::shared_ptr<const resources::FontDb> fonts,
                                          std::uint64_t max_bytes, std::string_view origin) {
    // Every load of a file comes here (each render batch reads it again): what was refused
    // once is refused at the cost of a digest.
    const SvgDigest digest = svg_digest(bytes);
    if (std::optional<SvgRefusal> r = remembered_parse_refusal(digest, max_bytes)) return base::Error(refusal_text(*r));
    std::optional<std::string> inflated;
    std::string_view text = bytes;
    if (is_gzip(bytes)) {
        inflated = gunzip(bytes, max_bytes);
        if (!inflated) {
            remember_bad_gzip(digest, max_bytes);
            return base::Error(refusal_text(SvgRefusal::BadGzip));
        }
        text = *inflated;
    }
    if (!base::is_valid_utf8(text)) return base::Error("not UTF-8");
    const SvgFeatures features = svg_features(text);
    std::shared_ptr<SvgSubject> subject;
    if (svg_judge_installed()) {
        subject = std::make_shared<SvgSubject>();
        subject->digest = digest;
        subject->bytes.assign(bytes);
        subject->max_bytes = max_bytes;
        subject->with_fonts = fonts != nullptr;
        if (fonts)
            for (const auto& dir : fonts->dirs()) subject->font_dirs.push_back(dir.native());
        subject->fonts_key = fonts_key(subject->with_fonts, subject->font_dirs);
        subject->features = features;
        if (origin.empty()) {
            subject->origin = origin_of(digest);
        } else {
            subject->origin.assign(origin);
            note_origin(digest, origin);
        }
        // A panic inside librsvg would abort this process, a loop would hold it for ever: the
        // library meets the bytes here only once it has survived them in a child.
        if (std::optional<SvgRefusal> r = judge_parse(*subject)) return base::Error(refusal_text(*r));
    }
    base::Result<ParsedSvg> parsed = parse_text(text, std::move(fonts), std::move(subject));
    if (parsed) parsed->features = features;
    return parsed;
}

base::Result<ParsedSvg> parse_svg_unjudged(std::string_view bytes, std::uint64_t max_bytes) {
    std::optional<std::string> inflated;
    std::string_view text = bytes;
    if (is_gzip(bytes)) {
        inflated = gunzip(bytes, max_bytes);
        if (!inflated) return base::Error(refusal_text(SvgRefusal::BadGzip));
        text = *inflated;
    }
    if (!base::is_valid_utf8(text)) return base::Error("not UTF-8");
    return parse_text(text, nullptr, nullptr);
}

std::optional<ParsedSvg> parse_svg_window(std::string_view source, std::shared_ptr<const resources::FontDb> fonts,
                                          const SvgWindow& window) {
    // The window is a new document: messages about it name the file of the whole drawing.
    std::string origin = svg_judge_installed() ? origin_of(svg_digest(source)) : std::string();
    std::optional<std::string> inflated;
    if (is_gzip(source)) {
        inflated = gunzip(source, kMaxSvgBytes);
        if (!inflated) return std::nullopt;
        source = *inflated;
    }
    std::optional<std::string> text = svg_window_document(source, window);
    if (!text) return std::nullopt;
    base::Result<ParsedSvg> parsed = parse_svg_checked(*text, std::move(fonts), kMaxSvgBytes, origin);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

SvgTree::SvgTree(RsvgHandle* handle, std::shared_ptr<const resources::FontDb> fonts,
                 std::shared_ptr<const SvgSubject> subject)
    : handle_(handle), fonts_(std::move(fonts)), subject_(std::move(subject)) {}

SvgTree::~SvgTree() { g_object_unref(handle_); }

SvgTree::Lock SvgTree::lock() const {
    std::unique_lock<std::mutex> l(mutex_);
    if (fonts_) resources::bind_thread_font_map(*fonts_);
    return Lock(std::move(l), handle_);
}

}  // namespace renderer_core::image_cache
