/*
 * Parses a layout in two passes. read_object_form or read_array_form first consumes the whole
 * record, yielding the tag and the held values; read_layout then switches on the tag and passes
 * both to read_flow, read_grid or, for center, straight to read_fields. The variant readers supply
 * the field names and a callback from field index to struct member, while read_fields does the
 * matching and counting they share. Because the passes are separate, malformed JSON late in a
 * record is reported before a wrong field value early in it.
 */
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/json/messages.h"
#include "engine/nodes/layout.h"
#include "engine/values/read.h"

namespace engine::nodes {

namespace {

using base::Error;
using base::Result;
using base::Status;
using json::Reader;

// Must keep the order of tag_names, since read_tag casts the index of the matching name to a Tag.
enum class Tag : uint8_t { Center, Column, Row, Grid };
constexpr std::array<std::string_view, 4> tag_names{"center", "column", "row", "grid"};

// The members or elements held back until the tag is known; array elements have no key.
struct Held {
    // Decides how read_fields matches the items: by position when true, by key when false.
    bool array = false;
    std::vector<json::Member> items;
};

Result<Tag> read_tag(Reader& r) {
    VL_TRY(json::Kind kind, r.peek());
    // Tested before reading, so that a tag such as 5 gets an error naming a variant identifier.
    if (kind != json::Kind::String) return r.type_error("variant identifier");
    VL_TRY(std::string_view name, r.read_string());
    for (std::size_t i = 0; i < tag_names.size(); ++i)
        if (tag_names[i] == name) return static_cast<Tag>(i);
    return r.error(json::unknown_variant(name, tag_names));
}

Result<std::pair<Tag, Held>> read_object_form(Reader& r) {
    VL_CHECK(r.begin_object());
    std::optional<Tag> tag;
    Held held;
    for (;;) {
        VL_TRY(auto key, r.next_key());
        if (!key) break;
        if (*key == "kind") {
            // Checked before the second tag's value is read, so a repeated "kind" is a duplicate
            // even when that value is not a valid tag.
            if (tag) return r.error(json::duplicate_field("kind"));
            VL_TRY(tag, read_tag(r));
            continue;
        }
        std::string name(*key);  // the view dies with the next read
        VL_TRY(json::Value value, r.read_value());
        // Repeated keys are all kept. Which keys matter depends on the tag, so read_fields later
        // refuses duplicates of the variant's own fields and skips the rest.
        held.items.push_back(json::Member{std::move(name), std::move(value)});
    }
    if (!tag) return r.error(json::missing_field("kind"));
    return std::pair{*tag, std::move(held)};
}

Result<std::pair<Tag, Held>> read_array_form(Reader& r) {
    VL_CHECK(r.begin_array());
    VL_TRY(bool has_tag, r.next_element());
    // An empty array counts as a missing tag, not as a wrong length.
    if (!has_tag) return r.error(json::missing_field("kind"));
    VL_TRY(Tag tag, read_tag(r));
    Held held{true, {}};
    for (;;) {
        VL_TRY(bool more, r.next_element());
        if (!more) break;
        VL_TRY(json::Value value, r.read_value());
        held.items.push_back(json::Member{std::string(), std::move(value)});
    }
    return std::pair{tag, std::move(held)};
}

// Reads the held content as the fields `names` of one variant, each through
// read_field(index, reader over its buffered value).
//   object form: known keys in member order, the others ignored; then the first field not
//                given is missing
//   array form:  the elements are the fields in order; too few or too many fail
template <class ReadField>
Status read_fields(const Reader& r, const Held& held, std::span<const std::string_view> names,
                   std::string_view variant_text, ReadField&& read_field) {
    if (held.array) {
        const std::size_t n = held.items.size();
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The length is tested only when a field has no element, so an error in an earlier
            // element wins. The count leaves out the tag: ["row", 4] reads 4 as gap, then fails at
            // align with invalid length 1.
            if (i >= n) return r.error(json::invalid_length(n, variant_text));
            Reader inner = r.buffered(held.items[i].value);
            VL_CHECK(read_field(i, inner));
        }
        // Excess elements are refused after all fields were read: ["row", 4, 0.5, false, 1] holds
        // 4 items against 3 names.
        if (n > names.size())
            return r.error(json::invalid_length(n, fmt::format("{} elements in sequence", names.size())));
        return {};
    }
    // One bit per index in `names`, which limits a variant to 32 fields; the longest list here has
    // 4.
    uint32_t seen = 0;
    for (const json::Member& m : held.items) {
        std::size_t i = 0;
        while (i < names.size() && names[i] != m.key) ++i;
        if (i == names.size()) continue;
        if (seen & (1u << i)) return r.error(json::duplicate_field(names[i]));
        seen |= 1u << i;
        Reader inner = r.buffered(m.value);
        VL_CHECK(read_field(i, inner));
    }
    // Goes by the order of `names`, not of the members: a grid that gives only gap_y is reported
    // as missing cols.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!(seen & (1u << i))) return r.error(json::missing_field(names[i]));
    return {};
}

Status read_reserve(Reader& in, bool& out) {
    VL_TRY(out, in.read_bool());
    return {};
}

// Serves every expression field of the layouts, align included.
Status read_gap(Reader& in, values::Expr<double>& out) {
    VL_TRY(out, values::read_number(in));
    return {};
}

// Column and Row: gap, align, reserve.
template <class Flow>
Result<Layout> read_flow(const Reader& r, const Held& held, std::string_view variant_text) {
    // This order fixes both the element order of the array form and the case numbers below, so a
    // name can only move together with its case.
    static constexpr std::array<std::string_view, 3> names{"gap", "align", "reserve"};
    Flow flow;
    VL_CHECK(read_fields(r, held, names, variant_text, [&](std::size_t i, Reader& in) -> Status {
        switch (i) {
            case 0: return read_gap(in, flow.gap);
            case 1: return read_gap(in, flow.align);
            // Index 2 is the only one left, as read_fields passes indices below names.size().
            default: return read_reserve(in, flow.reserve);
        }
    }));
    return Layout{std::move(flow)};
}

Result<Layout> read_grid(const Reader& r, const Held& held) {
    // As in read_flow, the positions here are the case numbers below and the array form's element
    // order.
    static constexpr std::array<std::string_view, 4> names{"cols", "gap_x", "gap_y", "reserve"};
    Grid grid;
    VL_CHECK(read_fields(r, held, names, "struct variant Layout::Grid with 4 elements",
                         [&](std::size_t i, Reader& in) -> Status {
                             switch (i) {
                                 case 0: {
                                     VL_TRY(grid.cols, in.read_u32());
                                     return {};
                                 }
                                 case 1: return read_gap(in, grid.gap_x);
                                 case 2: return read_gap(in, grid.gap_y);
                                 default: return read_reserve(in, grid.reserve);
                             }
                         }));
    return Layout{std::move(grid)};
}

}  // namespace

Result<Layout> read_layout(Reader& r) {
    VL_TRY(json::Kind kind, r.peek());
    // A placeholder, since a Result has to hold something before the form is known; both branches
    // that go on replace it.
    Result<std::pair<Tag, Held>> content = Error();
    if (kind == json::Kind::Object) content = read_object_form(r);
    else if (kind == json::Kind::Array) content = read_array_form(r);
    else return r.type_error("internally tagged enum Layout");
    if (!content) return std::move(content).error();
    const auto& [tag, held] = *content;
    switch (tag) {
        case Tag::Center:
            // Center has no fields: members are ignored, but array elements are refused.
            VL_CHECK(read_fields(r, held, {}, "", [](std::size_t, Reader&) { return Status(); }));
            return Layout{Center{}};
        case Tag::Column: return read_flow<Column>(r, held, "struct variant Layout::Column with 3 elements");
        case Tag::Row: return read_flow<Row>(r, held, "struct variant Layout::Row with 3 elements");
        case Tag::Grid: return read_grid(r, held);
    }
    // Not reached for the tags read_tag returns; it gives the function a value on every path.
    return Layout{Center{}};
}

}  // namespace engine::nodes
