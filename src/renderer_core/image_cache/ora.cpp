// The one file that speaks libzip; the OpenRaster side of pugixml.
#include "renderer_core/image_cache/ora.h"

#include <algorithm>
#include <charconv>

#include <pugixml.hpp>
#include <zip.h>

#include "base/utf8.h"
#include "renderer_core/image_cache/raster_decode.h"
#include "renderer_core/image_cache/text_util.h"

namespace renderer_core::image_cache {
namespace {

// Turns an OpenRaster archive held in memory into a CachedImage. The loader opens the ZIP, parses
// stack.xml, gathers the layer elements as records, then reads, decodes and converts the pixels of
// one record at a time. The helpers signal failure with an empty result, and the loader decides
// what it costs: the whole image for the archive or stack.xml, a single layer for anything after
// that.
struct ZipDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

ZipPtr open_zip(std::string_view data) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the bytes with the caller. libzip reads them in place, so they
    // must outlive the returned archive.
    zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    // A successful open takes over the source, so it is freed here only when the open failed.
    if (!z && src) zip_source_free(src);
    zip_error_fini(&error);
    return ZipPtr(z);
}

// The whole entry; nothing when it is missing, damaged (checksums are verified) or larger than
// max_bytes, whatever size its header claims.
std::optional<std::string> read_entry(zip_t* z, const std::string& name, std::uint64_t max_bytes) {
    zip_int64_t index = zip_name_locate(z, name.c_str(), 0);
    if (index < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, zip_uint64_t(index), 0, &st) != 0) return std::nullopt;
    if ((st.valid & ZIP_STAT_SIZE) && st.size > max_bytes) return std::nullopt;
    std::unique_ptr<zip_file_t, ZipFileClose> f(zip_fopen_index(z, zip_uint64_t(index), 0));
    if (!f) return std::nullopt;
    std::string out;
    // The check above keeps this reservation within max_bytes.
    if (st.valid & ZIP_STAT_SIZE) out.reserve(std::size_t(st.size));
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
        // A checksum mismatch shows up as a read error at the end of the data, so the loop must
        // run until a read returns 0.
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // Counts the bytes really inflated, since the header's size may be absent or wrong.
        if (out.size() + std::uint64_t(n) > max_bytes) return std::nullopt;
        out.append(buf, std::size_t(n));
    }
    return out;
}

std::optional<float> parse_float(std::string_view s) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        // from_chars takes a minus but no plus. With the plus stripped, "+-1" would otherwise pass
        // as -1.
        if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
    }
    float v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// A decimal 32-bit integer: an optional sign and digits only ("3.5" and "12px" are not).
std::optional<std::int32_t> parse_i32(std::string_view s) {
    bool plus = s.starts_with('+');
    if (plus) s.remove_prefix(1);
    // After a plus the minus is kept among the digits, so "+-5" fails the digit test while "-5"
    // passes.
    std::string_view digits = (!plus && s.starts_with('-')) ? s.substr(1) : s;
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Out-of-range values fail here: "2147483648" gives nothing, not a wrapped number.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

pugi::xml_node first_child_named(const pugi::xml_node& parent, std::string_view local) {
    for (pugi::xml_node n : parent.children())
        if (n.type() == pugi::node_element && local_name(n.name()) == local) return n;
    return {};
}

struct LayerRecord {
    std::string name;
    std::string src;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

}  // namespace

std::optional<CachedImage> load_ora_from_data(std::string_view data, std::uint64_t max_entry_bytes,
                                              std::uint64_t max_pixels) {
    ZipPtr zip = open_zip(data);
    if (!zip) return std::nullopt;
    std::optional<std::string> stack_xml = read_entry(zip.get(), "stack.xml", max_entry_bytes);
    // pugixml does not validate UTF-8, and layer names from this text become labels.
    if (!stack_xml || !base::is_valid_utf8(*stack_xml)) return std::nullopt;
    pugi::xml_document doc;
    if (!doc.load_buffer(stack_xml->data(), stack_xml->size(), pugi::parse_default | pugi::parse_ws_pcdata,
                         pugi::encoding_utf8))
        return std::nullopt;
    pugi::xml_node root = doc.document_element();
    pugi::xml_attribute w_attr = root.attribute("w"), h_attr = root.attribute("h");
    if (!w_attr || !h_attr) return std::nullopt;
    std::optional<float> w = parse_float(w_attr.value()), h = parse_float(h_attr.value());
    if (!w || !h) return std::nullopt;
    pugi::xml_node stack = first_child_named(root, "stack");
    if (!stack) return std::nullopt;

    std::vector<LayerRecord> records;
    for (pugi::xml_node n : stack.children()) {
        // Only direct children count; layers inside a nested stack are not visited.
        if (n.type() != pugi::node_element || local_name(n.name()) != "layer") continue;
        // A missing attribute reads as an empty string, so an absent or malformed x or y places
        // the layer at 0.
        records.push_back({n.attribute("name").value(), n.attribute("src").value(),
                           parse_i32(n.attribute("x").value()).value_or(0),
                           parse_i32(n.attribute("y").value()).value_or(0)});
    }
    // The file lists the top layer first; we draw bottom first.
    std::ranges::reverse(records);

    auto labels = std::make_shared<std::vector<scene::SharedText>>();
    Ora ora;
    for (LayerRecord& r : records) {
        // Must come before the name is moved into the layer below. Labels and layers can differ in
        // length: three records with one unreadable image give three labels and two layers.
        labels->push_back(scene::make_text(r.name));
        std::optional<std::string> bytes = read_entry(zip.get(), r.src, max_entry_bytes);
        if (!bytes) continue;
        // The pixel limit applies to each layer separately, not to their sum.
        std::optional<RawPixmap> px = decode_raster(*bytes, max_pixels);
        if (!px) continue;
        rgba_to_native(px->pixels);
        ora.layers.push_back({std::move(r.name), r.x, r.y, std::move(px->pixels), px->width, px->height, {}});
    }
    // The size is the one stack.xml declares, even if layers reach past it or none could be
    // decoded.
    return CachedImage{std::move(ora), std::move(labels), ImageSize{*w, *h}};
}

}  // namespace renderer_core::image_cache
