/*
 * Reads one node record from JSON into a NodeDef, given either as an object or as an array. Both
 * forms are driven by one table, `fields`, which pairs a key with a function that reads the value
 * into the matching member. The object form finds the row by hashing the key, while the array form
 * walks the rows in order. The member's type selects the read_into overload that does the work.
 * The hash slots and the public key list are both computed from the table at compile time, so the
 * table's order governs them too.
 */
#include <array>
#include <bitset>
#include <string>
#include <string_view>

#include "engine/json/messages.h"
#include "engine/nodes/node_def.h"
#include "engine/values/read.h"
#include "engine/values/text_align_read.h"

namespace engine::nodes {

namespace {

using base::Result;
using base::Status;
using json::Reader;

// Consumes a null and reports true, or reports false with the value still unread.
Result<bool> take_null(Reader& r) {
    VL_TRY(json::Kind kind, r.peek());
    if (kind != json::Kind::Null) return false;
    VL_CHECK(r.read_null());
    return true;
}

// One reader per field type; null is absent except where noted.

Status read_into(Reader& r, Kind& out) {  // null refused
    VL_TRY(out, read_kind(r));
    return {};
}

// On null the function returns with `out` untouched. The NodeDef starts out with its defaults, so
// a null value ends up the same as a key that was not given. The other readers that call take_null
// work the same way.
Status read_into(Reader& r, std::optional<FrameId>& out) {
    VL_TRY(bool null, take_null(r));
    if (null) return {};
    VL_TRY(uint32_t frame, r.read_u32());
    out = FrameId{frame};
    return {};
}

template <class T>
Status read_into(Reader& r, AttrExpr<T>& out) {
    VL_TRY(bool null, take_null(r));
    if (null) return {};
    VL_TRY(values::Expr<T> expr, values::read_expr<T>(r));
    out = AttrExpr<T>(std::move(expr));
    return {};
}

Status read_into(Reader& r, std::optional<SharedText>& out) {
    VL_TRY(bool null, take_null(r));
    if (null) return {};
    VL_TRY(std::string_view text, r.read_string());
    // The characters are copied into a string of their own, so the stored text does not depend on
    // the view the reader handed out.
    out = renderer_core::scene::make_text(std::string(text));
    return {};
}

// The value is passed on without a null test, so what null yields is decided by read_text_align.
Status read_into(Reader& r, std::optional<TextAlign>& out) {
    VL_TRY(out, values::read_text_align(r));
    return {};
}

Status read_into(Reader& r, std::optional<Layout>& out) {
    VL_TRY(bool null, take_null(r));
    if (null) return {};
    VL_TRY(out, read_layout(r));
    return {};
}

Status read_into(Reader& r, std::vector<NodeId>& out) {  // null refused
    VL_CHECK(r.begin_array());
    // Ids are appended in document order, and an empty array leaves the list empty. An id is not
    // compared with the ones before it.
    for (;;) {
        VL_TRY(bool more, r.next_element());
        if (!more) return {};
        VL_TRY(NodeId id, basictypes::read_node_id(r));
        out.push_back(id);
    }
}

// A null is taken as absent before the general value reader sees it, so `info` does not hold a
// top-level null. Nulls deeper inside are left to read_value.
Status read_into(Reader& r, std::optional<json::Value>& out) {
    VL_TRY(bool null, take_null(r));
    if (null) return {};
    VL_TRY(out, r.read_value());
    return {};
}

// Gives members of different types one common function signature, so that a plain function pointer
// can stand in the table. The type of d.*Member chooses the read_into overload at compile time.
template <auto Member>
Status read_member(Reader& r, NodeDef& d) {
    return read_into(r, d.*Member);
}

// A row ties a key to its reader. Pairing a key with the wrong member of the same type would still
// compile, since the checks below look only at the count and at repeated keys.
struct Field {
    std::string_view key;
    Status (*read)(Reader&, NodeDef&);
};

// Declaration order: the array form's element order and the unknown-field message's order.
constexpr auto fields = std::to_array<Field>({
    {"kind", read_member<&NodeDef::kind>},
    {"start", read_member<&NodeDef::start>},
    {"end", read_member<&NodeDef::end>},
    {"x", read_member<&NodeDef::x>},
    {"y", read_member<&NodeDef::y>},
    {"w", read_member<&NodeDef::w>},
    {"h", read_member<&NodeDef::h>},
    {"alpha", read_member<&NodeDef::alpha>},
    {"rotation", read_member<&NodeDef::rotation>},
    {"pivot_x", read_member<&NodeDef::pivot_x>},
    {"pivot_y", read_member<&NodeDef::pivot_y>},
    {"scale_x", read_member<&NodeDef::scale_x>},
    {"scale_y", read_member<&NodeDef::scale_y>},
    {"z", read_member<&NodeDef::z>},
    {"clip_x", read_member<&NodeDef::clip_x>},
    {"clip_y", read_member<&NodeDef::clip_y>},
    {"clip_w", read_member<&NodeDef::clip_w>},
    {"clip_h", read_member<&NodeDef::clip_h>},
    {"camera_zoom", read_member<&NodeDef::camera_zoom>},
    {"camera_x", read_member<&NodeDef::camera_x>},
    {"camera_y", read_member<&NodeDef::camera_y>},
    {"padding_top", read_member<&NodeDef::padding_top>},
    {"padding_right", read_member<&NodeDef::padding_right>},
    {"padding_bottom", read_member<&NodeDef::padding_bottom>},
    {"padding_left", read_member<&NodeDef::padding_left>},
    {"fill", read_member<&NodeDef::fill>},
    {"stroke", read_member<&NodeDef::stroke>},
    {"stroke_width", read_member<&NodeDef::stroke_width>},
    {"dash_on", read_member<&NodeDef::dash_on>},
    {"dash_off", read_member<&NodeDef::dash_off>},
    {"dash_offset", read_member<&NodeDef::dash_offset>},
    {"radius", read_member<&NodeDef::radius>},
    {"crop_start", read_member<&NodeDef::crop_start>},
    {"crop_end", read_member<&NodeDef::crop_end>},
    {"c1_x", read_member<&NodeDef::c1_x>},
    {"c1_y", read_member<&NodeDef::c1_y>},
    {"c2_x", read_member<&NodeDef::c2_x>},
    {"c2_y", read_member<&NodeDef::c2_y>},
    {"font", read_member<&NodeDef::font>},
    {"font_size", read_member<&NodeDef::font_size>},
    {"font_weight", read_member<&NodeDef::font_weight>},
    {"italic", read_member<&NodeDef::italic>},
    {"underline", read_member<&NodeDef::underline>},
    {"underline_color", read_member<&NodeDef::underline_color>},
    {"underline_width", read_member<&NodeDef::underline_width>},
    {"underline_offset", read_member<&NodeDef::underline_offset>},
    {"strike", read_member<&NodeDef::strike>},
    {"strike_color", read_member<&NodeDef::strike_color>},
    {"strike_width", read_member<&NodeDef::strike_width>},
    {"strike_offset", read_member<&NodeDef::strike_offset>},
    {"text", read_member<&NodeDef::text>},
    {"sh_language", read_member<&NodeDef::sh_language>},
    {"sh_theme", read_member<&NodeDef::sh_theme>},
    {"wrap", read_member<&NodeDef::wrap>},
    {"text_align", read_member<&NodeDef::text_align>},
    {"reveal", read_member<&NodeDef::reveal>},
    {"file", read_member<&NodeDef::file>},
    {"keep_aspect", read_member<&NodeDef::keep_aspect>},
    {"layer_name", read_member<&NodeDef::layer_name>},
    {"layout", read_member<&NodeDef::layout>},
    {"children", read_member<&NodeDef::children>},
    {"info", read_member<&NodeDef::info>},
});
// Only the array's type is needed here, so the check works although node_def_keys is defined
// further down. It fails when a row is added without raising node_def_key_count, or the other way
// round.
static_assert(fields.size() == std::tuple_size_v<decltype(node_def_keys)>, "one field per key of node_def_keys");

// Compares each pair of keys. With a repeated key, find_field would stop at the first match and
// the later row could not be reached by name.
constexpr bool keys_unique() {
    for (std::size_t i = 0; i < fields.size(); ++i)
        for (std::size_t j = i + 1; j < fields.size(); ++j)
            if (fields[i].key == fields[j].key) return false;
    return true;
}
static_assert(keys_unique());

// Key → position in `fields`: an open-addressed hash table, 256 slots for the 62 keys, filled
// at compile time. The hash mixes the length with three characters, which keeps nearly every
// key in its own slot.
constexpr std::size_t key_hash(std::string_view k) {
    // An empty key can come from a document and has no characters to index, so it gets a fixed
    // hash. The lookup then treats it like other keys.
    if (k.empty()) return 0;
    const auto c = [&](std::size_t i) { return std::size_t(static_cast<unsigned char>(k[i])); };
    // The mask keeps the result within the 256 slots. For "x", length 1 and character 120, the sum
    // is 97 + 3720 + 840 + 360 = 5017, and 5017 & 255 is 153.
    return (k.size() * 97 + c(0) * 31 + c(k.size() - 1) * 7 + c(k.size() / 2) * 3) & 255;
}

constexpr uint8_t no_field = 0xFF;
// The free slot matters because the probe loop in find_field ends only at a match or at an empty
// slot.
static_assert(fields.size() < no_field, "field positions must fit a slot's byte, leaving a slot free");

constexpr auto key_slots = [] {
    std::array<uint8_t, 256> slots{};
    // The array starts out as zeros, and 0 is the valid position of `kind`, so the slots must be
    // marked empty before filling.
    for (auto& s : slots) s = no_field;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // On a collision the key moves to the next free slot, wrapping from 255 to 0. find_field
        // must step in the same way, or it would miss displaced keys.
        std::size_t h = key_hash(fields[i].key);
        while (slots[h] != no_field) h = (h + 1) & 255;
        slots[h] = static_cast<uint8_t>(i);
    }
    return slots;
}();

// The position of the field named `key`, or no_field.
uint8_t find_field(std::string_view key) {
    for (std::size_t h = key_hash(key);; h = (h + 1) & 255) {
        const uint8_t i = key_slots[h];
        // The test for no_field comes first, so that 255 is not used as an index into the 62 rows.
        if (i == no_field || fields[i].key == key) return i;
    }
}

Result<NodeDef> read_object_form(Reader& r) {
    VL_CHECK(r.begin_object());
    NodeDef d;
    // Kept apart from the NodeDef because a null leaves its member unset. In {"x": null, "x": 1}
    // the first key sets bit 3, so the second is refused although d.x is still empty.
    std::bitset<fields.size()> seen;  // one bit per field position
    for (;;) {
        VL_TRY(auto key, r.next_key());
        if (!key) return d;
        const uint8_t i = find_field(*key);
        if (i == no_field) return r.error(json::unknown_field(*key, node_def_keys));
        if (seen[i]) return r.error(json::duplicate_field(*key));
        seen[i] = true;
        VL_CHECK(fields[i].read(r, d));
    }
}

Result<NodeDef> read_array_form(Reader& r) {
    VL_CHECK(r.begin_array());
    NodeDef d;
    for (const Field& f : fields) {
        VL_TRY(bool more, r.next_element());
        // A short array ends here with the remaining members at their defaults: after kind, start
        // and end, the fourth call finds no element and x onward stay unset.
        if (!more) return d;
        VL_CHECK(f.read(r, d));
    }
    // Reached only when all 62 elements were read. The loop has not yet looked for the end of the
    // array, so it is required here, and a 63rd element fails.
    VL_CHECK(r.end_array());
    return d;
}

}  // namespace

// Copied from the table, so the order in unknown-field messages follows the rows. The header's
// extern declaration gives this constexpr array external linkage, which it would otherwise lack.
constexpr std::array<std::string_view, node_def_key_count> node_def_keys = [] {
    std::array<std::string_view, node_def_key_count> keys{};
    for (std::size_t i = 0; i < fields.size(); ++i) keys[i] = fields[i].key;
    return keys;
}();

// Peeking leaves the value unread for the chosen form's reader. A null record is neither form and
// gets the type error.
Result<NodeDef> read_node_def(Reader& r) {
    VL_TRY(json::Kind kind, r.peek());
    if (kind == json::Kind::Object) return read_object_form(r);
    if (kind == json::Kind::Array) return read_array_form(r);
    return r.type_error("struct NodeDef");
}

}  // namespace engine::nodes
