/*
 * Runs a table of JSON texts through the layout reader and compares the outcome as text. `read`
 * parses one layout, checks that the input ends there, and returns either the debug form or the
 * first error message. The rows cover the object form with a `kind` tag, the array form with the
 * tag first, and inputs that are neither. Because messages carry line and column, the table also
 * fixes where an error is reported, not just that there is one.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/json/reader.h"
#include "engine/nodes/layout.h"
#include "engine/nodes/node.h"

namespace engine::nodes {
namespace {

// The debug form of the layout read from `doc`, or the error message.
std::string read(std::string_view doc) {
    // The order matters: the layout is parsed first and `finish` then looks at what remains, so an
    // error inside the layout wins over trailing characters.
    json::Reader r(doc);
    auto layout = read_layout(r);
    if (!layout) return layout.error().message;
    // Without this step a valid layout followed by more text would pass as a plain success.
    if (auto end = r.finish(); !end) return end.error().message;
    return debug_string(*layout);
}

// One input and its outcome. Success and failure share a field, so a row that fails unexpectedly
// shows the error message in the test output, and one that parses unexpectedly shows the layout it
// produced.
struct Case {
    // Both views refer to string literals, which live as long as the program; text built at run
    // time would need an owning string here.
    std::string_view doc;
    // Columns count from 1. The 15 characters of `{"kind": "row"}` put the missing `gap` at column
    // 15, the closing brace. A wrong tag is reported on the spot instead: in `{"kind": 1}` the
    // error is at column 10, the digit itself.
    std::string_view expected;  // debug form, or the exact error message
};

// Buffered members are read once the record has closed, so their errors point at its end.
const Case cases[] = {
    // Object form: the tag anywhere, unknown members ignored, fields in any order.
    {R"({"kind": "center"})", "Center"},
    {R"({"kind": "center", "gap": "x", "kind2": [1, {}]})", "Center"},
    {R"({"gap": 4, "kind": "row", "align": 0.5, "reserve": false, "note": 1})",
     "Row { gap: Const(4.0), align: Const(0.5), reserve: false }"},
    {R"({"kind": "column", "reserve": true, "align": ["+", 1, 2], "gap": {"k": [[0, 1], [4, 2, "in"]]}})",
     "Column { gap: AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame { value: Const(1.0), tr: Step }, "
     "FrameId(4): KeyFrame { value: Const(2.0), tr: In }} }), align: Call(Add(FloatParamsPair { a: Const(1.0), b: "
     "Const(2.0) })), reserve: true }"},
    {R"({"kind": "grid", "cols": 3, "gap_x": 4, "gap_y": 5, "reserve": true})",
     "Grid { cols: 3, gap_x: Const(4.0), gap_y: Const(5.0), reserve: true }"},
    {R"({"kind": "grid", "cols": 4294967295, "gap_x": 0, "gap_y": 0, "reserve": false})",
     "Grid { cols: 4294967295, gap_x: Const(0.0), gap_y: Const(0.0), reserve: false }"},
    // Node operands inside buffered expressions.
    {R"({"kind": "row", "gap": ["auto_w", -1], "align": 0, "reserve": false})",
     "Row { gap: Call(AutoWidth { node: NodeId(4294967295) }), align: Const(0.0), reserve: false }"},

    // Missing, duplicate and unknown.
    {R"({"kind": "row"})", "missing field `gap` at line 1 column 15"},
    {R"({"kind": "row", "gap": 4, "align": 0.5})", "missing field `reserve` at line 1 column 39"},
    {R"({"kind": "grid", "cols": 3, "gap_x": 4, "gap_y": 4})", "missing field `reserve` at line 1 column 51"},
    {R"({"gap": 4})", "missing field `kind` at line 1 column 10"},
    {"[]", "missing field `kind` at line 1 column 2"},
    {R"({"kind": "row", "gap": 1, "gap": 2, "align": 0, "reserve": true})",
     "duplicate field `gap` at line 1 column 64"},
    {R"({"kind": "row", "kind": "row"})", "duplicate field `kind` at line 1 column 23"},
    {R"({"kind": "spiral"})", "unknown variant `spiral`, expected one of `center`, `column`, `row`, `grid` at line 1 "
                              "column 17"},
    {R"({"kind": "Row", "gap": 1})", "unknown variant `Row`, expected one of `center`, `column`, `row`, `grid` at line "
                                     "1 column 14"},
    {R"({"kind": 1})", "invalid type: integer `1`, expected variant identifier at line 1 column 10"},
    {R"({"kind": null})", "invalid type: null, expected variant identifier at line 1 column 13"},

    // Field values.
    {R"({"kind": "row", "gap": 1, "align": 0, "reserve": 1})",
     "invalid type: integer `1`, expected a boolean at line 1 column 51"},
    {R"({"kind": "grid", "cols": 2.5, "gap_x": 0, "gap_y": 0, "reserve": true})",
     "invalid type: floating point `2.5`, expected u32 at line 1 column 70"},
    {R"({"kind": "grid", "cols": -1, "gap_x": 0, "gap_y": 0, "reserve": true})",
     "invalid value: integer `-1`, expected u32 at line 1 column 69"},
    {R"({"kind": "row", "gap": null, "align": 0, "reserve": true})",
     R"(invalid type: null, expected a constant, an ["op", ...] expression, or a {"k": [...]} keyframes object at line 1 column 57)"},
    {R"({"kind": "row", "gap": ["bogus"], "align": 0, "reserve": true})",
     "unknown op `bogus` at line 1 column 62"},

    // Array form.
    {R"(["center"])", "Center"},
    {R"(["center", 1])", "invalid length 1, expected 0 elements in sequence at line 1 column 13"},
    {R"(["grid", 3, 4, 4, true])", "Grid { cols: 3, gap_x: Const(4.0), gap_y: Const(4.0), reserve: true }"},
    {R"(["row", 1])", "invalid length 1, expected struct variant Layout::Row with 3 elements at line 1 column 10"},
    {R"(["column"])", "invalid length 0, expected struct variant Layout::Column with 3 elements at line 1 column 10"},
    {R"(["grid", 1, 2, 3])", "invalid length 3, expected struct variant Layout::Grid with 4 elements at line 1 column 17"},
    {R"(["row", 1, 2, true, 9])", "invalid length 4, expected 3 elements in sequence at line 1 column 22"},
    {R"(["row", "x", 2])", R"(invalid type: string "x", expected f64 at line 1 column 15)"},
    {R"(["spiral", 1])", "unknown variant `spiral`, expected one of `center`, `column`, `row`, `grid` at line 1 "
                         "column 9"},

    // Neither object nor array.
    {"5", "invalid type: integer `5`, expected internally tagged enum Layout at line 1 column 1"},
    {R"("row")", R"(invalid type: string "row", expected internally tagged enum Layout at line 1 column 5)"},
    {"null", "invalid type: null, expected internally tagged enum Layout at line 1 column 4"},
};

// In the array form lengths leave out the tag: `["row", 1]` has length 1 and `["row", 1, 2, true,
// 9]` has length 4. Too few elements name the struct variant, too many name just the expected
// count. A node operand of -1 appears as 4294967295, the same 32 bits read as unsigned.
TEST(LayoutRead, Cases) {
    // The input is added to the failure text, since all rows share this one line and could not be
    // told apart otherwise.
    for (const Case& c : cases) EXPECT_EQ(read(c.doc), c.expected) << c.doc;
}

}  // namespace
}  // namespace engine::nodes
