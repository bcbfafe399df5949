/*
 * Turns document text into raw records in a single forward pass over one reader. Documents and
 * scenes share a generic record reader that accepts an object or an array and hands each value to
 * a callback by field index; lists, notes and nodes have readers of their own. Nodes are built
 * while the text is still being read, and a node that cannot be built is stored in its scene
 * instead of stopping the pass, whereas a reader error stops it at once. Info values are put into
 * a canonical key order on the way in.
 */
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "engine/document/raw_document.h"
#include "engine/json/messages.h"
#include "engine/json/reader.h"
#include "engine/nodes/node_def.h"
#include "engine/values/read.h"

namespace engine::document {

namespace {

using base::Result;
using base::Status;
using json::Reader;

// A record with a fixed field list, read in object or array form. `read_field(index)` reads
// the field's value at the reader's position.
//   object form: keys outside `keys` are skipped; a repeated key fails; then the first
//                required field not given is missing
//   array form:  elements are the fields in order; the array may end before any field that
//                is not required; a surplus element is "trailing characters"
template <std::size_t N, class ReadField>
Status read_record(Reader& r, const std::array<std::string_view, N>& keys, uint32_t required,
                   std::string_view array_text, ReadField&& read_field) {
    // Anything that is not an array is treated as an object from here on, so callers that want
    // their own type message check the kind first.
    VL_TRY(json::Kind kind, r.peek());
    if (kind == json::Kind::Array) {
        VL_CHECK(r.begin_array());
        for (std::size_t i = 0; i < N; ++i) {
            VL_TRY(bool more, r.next_element());
            if (!more) {
                // Reports the first required field from the end of the array onwards, not the
                // place where it ended. A scene array of four values stops at i = 4; fields 4 to 6
                // are optional, so the error names position 7, which is `frames`.
                for (std::size_t j = i; j < N; ++j)
                    if (required & (1u << j)) return r.error(json::invalid_length(j, array_text));
                return {};
            }
            VL_CHECK(read_field(i));
        }
        // All N fields are read by now, so closing the array is what refuses a surplus element.
        return r.end_array();
    }
    VL_CHECK(r.begin_object());
    // One bit per field index, matching the bits of `required`; a record can therefore have at
    // most 32 fields.
    uint32_t seen = 0;
    for (;;) {
        VL_TRY(auto key, r.next_key());
        if (!key) break;
        const auto it = std::find(keys.begin(), keys.end(), *key);
        if (it == keys.end()) {
            VL_CHECK(r.skip_value());
            continue;
        }
        const auto i = static_cast<std::size_t>(it - keys.begin());
        // Tested before the value is read, and the bit is set whatever the value is, so a key
        // given first as null and then again still counts as repeated.
        if (seen & (1u << i)) return r.error(json::duplicate_field(keys[i]));
        seen |= 1u << i;
        VL_CHECK(read_field(i));
    }
    for (std::size_t i = 0; i < N; ++i)
        if ((required & (1u << i)) && !(seen & (1u << i))) return r.error(json::missing_field(keys[i]));
    return {};
}

// Consumes the next value only if it is null and tells whether it did; otherwise the reader still
// stands at the value for the caller to read.
Result<bool> take_null(Reader& r) {
    VL_TRY(json::Kind kind, r.peek());
    if (kind != json::Kind::Null) return false;
    VL_CHECK(r.read_null());
    return true;
}

// A null leaves `out` untouched, so the attribute stays as absent as if its key had not been
// given.
Status read_optional_number(Reader& r, nodes::AttrExpr<double>& out) {
    VL_TRY(bool null, take_null(r));
    if (null) return {};
    VL_TRY(values::Expr<double> expr, values::read_number(r));
    out = nodes::AttrExpr<double>(std::move(expr));
    return {};
}

// Appends items until the array ends. An item that fails ends the read with its error, leaving the
// earlier items in `out`; callers pass the error on and drop the record.
template <class T, class ReadItem>
Status read_list(Reader& r, std::vector<T>& out, ReadItem&& read_item) {
    VL_CHECK(r.begin_array());
    for (;;) {
        VL_TRY(bool more, r.next_element());
        if (!more) return {};
        VL_TRY(T item, read_item(r));
        out.push_back(std::move(item));
    }
}

constexpr std::string_view note_expected = "a tuple of size 3";

// [frame, cue, text]
Result<Note> read_note(Reader& r) {
    // Unlike the record arrays, a note has no optional tail: each of the three elements is asked
    // for in turn, and a short note fails with the number of elements it did have.
    VL_CHECK(r.begin_array(note_expected));
    Note note;
    VL_TRY(bool has_frame, r.next_element());
    if (!has_frame) return r.error(json::invalid_length(0, note_expected));
    VL_TRY(note.frame, r.read_u32());
    VL_TRY(bool has_cue, r.next_element());
    if (!has_cue) return r.error(json::invalid_length(1, note_expected));
    VL_TRY(note.cue, r.read_u32());
    VL_TRY(bool has_text, r.next_element());
    if (!has_text) return r.error(json::invalid_length(2, note_expected));
    VL_TRY(std::string_view text, r.read_string());
    note.text = std::string(text);
    VL_CHECK(r.end_array());
    return note;
}

// The node records of a scene, each built into its node at once (see RawScene::nodes).
Status read_nodes(Reader& r, RawScene& scene) {
    VL_CHECK(r.begin_array());
    for (uint64_t i = 0;; ++i) {
        VL_TRY(bool more, r.next_element());
        if (!more) return {};
        // Read even after an earlier node has failed, since the reader must move past each record
        // and a later syntax error has to surface ahead of the stored node error.
        VL_TRY(nodes::NodeDef def, nodes::read_node_def(r));
        if (scene.node_error) continue;  // the scene fails anyway; only the syntax still counts
        // The id is the element's position. Up to the first failure each pass appends exactly one
        // node, so the id is also the node's index in `scene.nodes`.
        const NodeId id{static_cast<uint32_t>(i)};
        if (def.info) scene.infos.push_back(normalize_info(std::move(*def.info), id));
        // The node is built directly in the slot just appended, so a failed build leaves an
        // unfinished node at the end of the list, which the branch below removes.
        auto built = nodes::Node::build(def, id, scene.nodes.emplace_back());
        if (!built) {
            scene.node_error = std::move(built).error();
            scene.nodes.clear();
            // Clearing alone keeps the capacity; this asks for the memory back, as no further node
            // will be stored while the rest of the document is read.
            scene.nodes.shrink_to_fit();
            scene.infos.clear();
        }
    }
}

// The order here is the order of the array form, the bit order of `scene_required` and the case
// numbers in `read_scene`; the three must change together.
constexpr std::array<std::string_view, 13> scene_keys{"name",   "width",       "height",   "background", "camera_x",
                                                      "camera_y", "camera_zoom", "frames", "cues",       "flow",
                                                      "notes",  "children",    "nodes"};
// name, width, height, background, frames
constexpr uint32_t scene_required = 0b1111u | (1u << 7);

Result<RawScene> read_scene(Reader& r) {
    VL_TRY(json::Kind kind, r.peek());
    if (kind != json::Kind::Object && kind != json::Kind::Array) return r.type_error("struct RawScene");
    RawScene s;
    VL_CHECK(read_record(r, scene_keys, scene_required, "struct RawScene with 13 elements",
                         [&](std::size_t i) -> Status {
                             switch (i) {
                                 case 0: {
                                     VL_TRY(std::string_view name, r.read_string());
                                     s.name = std::string(name);
                                     return {};
                                 }
                                 case 1: {
                                     VL_TRY(s.width, values::read_number(r));
                                     return {};
                                 }
                                 case 2: {
                                     VL_TRY(s.height, values::read_number(r));
                                     return {};
                                 }
                                 case 3: {
                                     VL_TRY(s.background, values::read_color(r));
                                     return {};
                                 }
                                 case 4: return read_optional_number(r, s.camera_x);
                                 case 5: return read_optional_number(r, s.camera_y);
                                 case 6: return read_optional_number(r, s.camera_zoom);
                                 case 7: {
                                     VL_TRY(s.frames, r.read_u32());
                                     return {};
                                 }
                                 case 8: return read_list(r, s.cues, [](Reader& in) { return in.read_u32(); });
                                 case 9: {
                                     VL_TRY(s.flow, r.read_bool());
                                     return {};
                                 }
                                 case 10: return read_list(r, s.notes, read_note);
                                 case 11: return read_list(r, s.children, basictypes::read_node_id);
                                 // Index 12, `nodes`, is the one value left for this branch, since
                                 // `read_record` passes only indices below the key count.
                                 default: return read_nodes(r, s);
                             }
                         }));
    return s;
}

constexpr std::array<std::string_view, 2> document_keys{"version", "scenes"};

}  // namespace

Result<RawDocument> read_raw_document(std::string_view text) {
    Reader r(text);
    VL_TRY(json::Kind kind, r.peek());
    if (kind != json::Kind::Object && kind != json::Kind::Array) return r.type_error("struct RawDocument");
    RawDocument doc;
    // Only bit 1, `scenes`, is required. A null version is consumed and leaves the field empty,
    // and an empty scene list is accepted at this stage.
    VL_CHECK(read_record(r, document_keys, 1u << 1, "struct RawDocument with 2 elements", [&](std::size_t i) -> Status {
        if (i == 0) {
            VL_TRY(bool null, take_null(r));
            if (null) return {};
            VL_TRY(doc.version, r.read_u32());
            return {};
        }
        return read_list(r, doc.scenes, read_scene);
    }));
    VL_CHECK(r.finish());
    return doc;
}

namespace {

// Objects in key order, a repeated key keeping its last value, at every depth.
void sort_members(json::Value& v) {
    // Arrays keep their element order; only the objects inside them are sorted.
    if (auto* items = std::get_if<json::Array>(&v.data)) {
        for (json::Value& item : *items) sort_members(item);
        return;
    }
    auto* members = std::get_if<json::Object>(&v.data);
    if (!members) return;
    // The sort has to be stable: equal keys then stay in document order, and the last of a run is
    // the last one given.
    std::stable_sort(members->begin(), members->end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
    // Compacts in place, with `out` as the number of members kept. For a:1, a:2, b:3 the first is
    // kept, a:2 overwrites slot 0, b:3 moves to slot 1, and the erase drops everything from slot
    // 2.
    std::size_t out = 0;
    for (std::size_t i = 0; i < members->size(); ++i) {
        if (out > 0 && (*members)[out - 1].key == (*members)[i].key) (*members)[out - 1] = std::move((*members)[i]);
        else if (out != i) (*members)[out++] = std::move((*members)[i]);
        else ++out;
    }
    members->erase(members->begin() + std::ptrdiff_t(out), members->end());
    // Nested values are sorted after the duplicates are gone, so no work is spent on dropped ones.
    for (json::Member& m : *members) sort_members(m.value);
}

}  // namespace

json::Value normalize_info(json::Value info, NodeId id) {
    sort_members(info);
    if (auto* members = std::get_if<json::Object>(&info.data)) {
        // The binary search relies on the sort above. Inserting at the position found keeps the
        // key order, and an "id" already in the document is overwritten by the node's own.
        auto it = std::lower_bound(members->begin(), members->end(), std::string_view("id"),
                                   [](const json::Member& m, std::string_view key) { return m.key < key; });
        json::Value number{uint64_t(id.value)};
        if (it != members->end() && it->key == "id") it->value = std::move(number);
        else members->insert(it, json::Member{"id", std::move(number)});
    }
    return info;
}

}  // namespace engine::document
