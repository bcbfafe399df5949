/*
 * Turns the bytes of a font file into faces that HarfBuzz can read, and reads from a face what
 * font matching needs. open_font_file picks the path by the first four bytes: WOFF data goes
 * through FreeType and is rebuilt as one sfnt source per face, while other data stays whole and is
 * shared by its faces, told apart by index. inspect_face then takes one such face and returns its
 * names, style and coverage, or nothing. HarfBuzz borrows the bytes from the FontSource, so the
 * source has to outlive the blobs made from it.
 */
#include "renderer_core/resources/font_files.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>

namespace renderer_core::resources {
namespace {

// Packs the bytes big-endian as HB_TAG does, so "wOFF" (77 4F 46 46) becomes 0x774F4646. There is
// no length check: the caller must have at least four bytes.
uint32_t read_tag(const std::vector<uint8_t>& b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// sfnt numbers are big-endian. Both put functions overwrite bytes in place and never grow `out`,
// so it must already have its final size.
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Adds the table up as big-endian 32-bit words, wrapping on overflow. Bytes past the end count as
// zero, matching the padding in the file: 00 00 00 01 02 sums to 1 + 0x02000000 = 0x02000001.
uint32_t table_checksum(const uint8_t* p, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i < len; i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4; ++k) w = (w << 8) | (i + k < len ? p[i + k] : 0);
        sum += w;
    }
    return sum;
}

// Writes the tables FreeType decoded from a web font back out as one sfnt file.
std::vector<uint8_t> rebuild_sfnt(FT_Face face) {
    struct Table {
        uint32_t tag;
        std::vector<uint8_t> data;
    };
    std::vector<Table> tables;
    for (FT_UInt i = 0;; ++i) {
        FT_ULong tag = 0, length = 0;
        // The call fails once i is past the last table, and that is what ends the loop.
        if (FT_Sfnt_Table_Info(face, i, &tag, &length) != 0) break;
        Table t{uint32_t(tag), std::vector<uint8_t>(length)};
        FT_ULong got = length;
        // A table that fails to load is dropped and the others are still written. An empty one is
        // kept without a load call, because a length of 0 would only ask FreeType for the size.
        if (length > 0 && FT_Load_Sfnt_Table(face, tag, 0, t.data.data(), &got) != 0) continue;
        tables.push_back(std::move(t));
    }
    if (tables.empty()) return {};
    // Readers may search the table directory by bisection, so its records must ascend by tag.
    std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.tag < b.tag; });

    const uint16_t n = uint16_t(tables.size());
    // Becomes the largest power of two not above n, as an exponent. For n = 10 it stops at 3, so
    // search_range is 16 << 3 = 128 and the last header field is 160 - 128 = 32.
    uint16_t entry_selector = 0;
    while ((2u << entry_selector) <= n) ++entry_selector;
    const uint16_t search_range = uint16_t(16u << entry_selector);
    bool cff = std::any_of(tables.begin(), tables.end(), [](const Table& t) {
        return t.tag == HB_TAG('C', 'F', 'F', ' ') || t.tag == HB_TAG('C', 'F', 'F', '2');
    });

    // Table data starts after the 12-byte header and one 16-byte record per table; with 10 tables
    // that is byte 172. Each table then takes its size rounded up to a multiple of 4, so 5 bytes
    // take 8.
    size_t offset = 12 + 16 * size_t(n);
    size_t total = offset;
    for (const Table& t : tables) total += (t.data.size() + 3) & ~size_t(3);
    // Zero filling also supplies the padding between tables, which is never written later.
    std::vector<uint8_t> out(total, 0);
    // The first four bytes tell readers the outline format: OTTO for CFF outlines, version 1.0
    // otherwise.
    put32(out, 0, cff ? HB_TAG('O', 'T', 'T', 'O') : 0x00010000u);
    put16(out, 4, n);
    put16(out, 6, search_range);
    put16(out, 8, entry_selector);
    put16(out, 10, uint16_t(n * 16 - search_range));
    size_t rec = 12;
    for (const Table& t : tables) {
        put32(out, rec, t.tag);
        put32(out, rec + 4, table_checksum(t.data.data(), t.data.size()));
        put32(out, rec + 8, uint32_t(offset));
        // The record holds the true length, while `offset` moves on by the padded one.
        put32(out, rec + 12, uint32_t(t.data.size()));
        if (!t.data.empty()) std::memcpy(out.data() + offset, t.data.data(), t.data.size());
        offset += (t.data.size() + 3) & ~size_t(3);
        rec += 16;
    }
    return out;
}

std::vector<FaceBytes> open_web_font(const std::vector<uint8_t>& bytes) {
    std::vector<FaceBytes> faces;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return faces;
    FT_Face probe = nullptr;
    // Face index -1 opens no particular face; it only serves to learn how many there are.
    if (FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), -1, &probe) == 0) {
        FT_Long count = probe->num_faces;
        FT_Done_Face(probe);
        for (FT_Long i = 0; i < count; ++i) {
            FT_Face face = nullptr;
            // A face that does not open is skipped, so one bad face does not lose the rest.
            if (FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), i, &face) != 0) continue;
            std::vector<uint8_t> sfnt = rebuild_sfnt(face);
            FT_Done_Face(face);
            // The index is 0 because each rebuilt file holds a single face, whatever its position
            // in the web font.
            if (!sfnt.empty()) faces.push_back({FontSource::from_bytes(std::move(sfnt)), 0});
        }
    }
    FT_Done_FreeType(lib);
    return faces;
}

// The blob neither copies the bytes nor keeps `src` alive, so the source must live until the last
// reference to the blob is gone.
hb_blob_t* blob_of(const FontSource& src) {
    auto d = src.data();
    return hb_blob_create(reinterpret_cast<const char*>(d.data()), unsigned(d.size()), HB_MEMORY_MODE_READONLY,
                          nullptr, nullptr);
}

std::string name_string(hb_face_t* face, hb_ot_name_id_t id, hb_language_t lang) {
    // The first call only measures, without the terminator. For "Arial" it returns 5, the buffer
    // gets 6, and the second call sets size back to 5, so the terminator stays out of the string.
    unsigned size = hb_ot_name_get_utf8(face, id, lang, nullptr, nullptr) + 1;
    std::vector<char> buf(size);
    hb_ot_name_get_utf8(face, id, lang, &size, buf.data());
    return std::string(buf.data(), size);
}

}  // namespace

std::vector<FaceBytes> open_font_file(std::vector<uint8_t> bytes) {
    // Twelve bytes is the size of an sfnt header; the check also covers the four bytes read_tag
    // needs.
    if (bytes.size() < 12) return {};
    uint32_t tag = read_tag(bytes);
    if (tag == HB_TAG('w', 'O', 'F', 'F') || tag == HB_TAG('w', 'O', 'F', '2')) return open_web_font(bytes);

    auto source = FontSource::from_bytes(std::move(bytes));
    hb_blob_t* blob = blob_of(*source);
    unsigned count = hb_face_count(blob);
    hb_blob_destroy(blob);
    std::vector<FaceBytes> faces;
    // Faces of a collection share one source, so the bytes are held once.
    for (unsigned i = 0; i < count; ++i) faces.push_back({source, i});
    return faces;
}

std::optional<FontFace> inspect_face(const FaceBytes& fb) {
    hb_blob_t* blob = blob_of(*fb.source);
    hb_face_t* face = hb_face_create(blob, fb.index);
    // The face keeps its own reference to the blob, so ours can go at once.
    hb_blob_destroy(blob);
    std::optional<FontFace> result;
    // hb_face_create gives an empty face rather than null for bad data, so the glyph count is the
    // test for a usable face.
    if (hb_face_get_glyph_count(face) > 0) {
        FontFace f;
        f.source = fb.source;
        f.index = fb.index;

        // Family names: typographic family (16) and legacy family (1), in every language.
        unsigned n = 0;
        const hb_ot_name_entry_t* entries = hb_ot_name_list_names(face, &n);
        std::string primary16, primary1;
        for (unsigned i = 0; i < n; ++i) {
            hb_ot_name_id_t id = entries[i].name_id;
            if (id != HB_OT_NAME_ID_FONT_FAMILY && id != HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY) continue;
            std::string s = name_string(face, id, entries[i].language);
            if (s.empty()) continue;
            std::string key = fold_family_name(s);
            if (std::find(f.family_keys.begin(), f.family_keys.end(), key) == f.family_keys.end())
                f.family_keys.push_back(key);
            bool english = std::strncmp(hb_language_to_string(entries[i].language), "en", 2) == 0;
            std::string& slot = id == HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY ? primary16 : primary1;
            // The first name found fills the slot and an English one replaces it: for de, en, fr
            // the English name stays. Of several English names the last wins.
            if (slot.empty() || english) slot = s;
        }
        f.family = !primary16.empty() ? primary16 : primary1;

        hb_font_t* font = hb_font_create(face);
        f.weight = hb_style_get_value(font, HB_STYLE_TAG_WEIGHT);
        f.weight_min = f.weight_max = f.weight;
        hb_ot_var_axis_info_t axis;
        // On a variable font the axis replaces the single weight, giving the range the face can
        // cover.
        if (hb_ot_var_find_axis_info(face, HB_TAG('w', 'g', 'h', 't'), &axis)) {
            f.weight = axis.default_value;
            f.weight_min = axis.min_value;
            f.weight_max = axis.max_value;
        }
        if (hb_style_get_value(font, HB_STYLE_TAG_ITALIC) > 0.5f)
            f.style = FontStyle::Italic;
        else if (hb_style_get_value(font, HB_STYLE_TAG_SLANT_ANGLE) != 0.0f)
            f.style = FontStyle::Oblique;
        float width = hb_style_get_value(font, HB_STYLE_TAG_WIDTH);
        // HarfBuzz gives width in percent of normal, so 75 becomes 0.75.
        f.stretch = width > 0 ? width / 100.0f : 1.0f;
        hb_font_destroy(font);

        hb_set_t* unicodes = hb_set_create();
        hb_face_collect_unicodes(face, unicodes);
        std::vector<std::pair<char32_t, char32_t>> ranges;
        // Starting from the invalid value makes the search begin at the lowest code point. Ranges
        // come out ascending and inclusive, as CharCoverage requires.
        for (hb_codepoint_t lo = HB_SET_VALUE_INVALID, hi = HB_SET_VALUE_INVALID; hb_set_next_range(unicodes, &lo, &hi);)
            ranges.emplace_back(lo, hi);
        hb_set_destroy(unicodes);
        f.coverage = std::make_shared<const CharCoverage>(std::move(ranges));

        // A face without a family name could not be looked up, so it is reported as unusable.
        if (!f.family_keys.empty()) result = std::move(f);
    }
    hb_face_destroy(face);
    return result;
}

}  // namespace renderer_core::resources
