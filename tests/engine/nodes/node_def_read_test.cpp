/*
 * Tests the way from a JSON record to a node: `read_node_def` parses the record with its keys,
 * types and duplicates, and `Node::from_def` picks the fields its kind needs and refuses a node
 * that lacks a required one. Results are compared through the debug form, or through the error
 * message when either step fails. `build` shows the whole node and `kind_of` just the part that
 * depends on the kind. The last tests leave text aside and check frame visibility and child lists
 * on the node itself.
 */
#include "engine/nodes/node_def.h"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/json/reader.h"
#include "engine/nodes/node.h"

namespace engine::nodes {
namespace {

// Reads `doc` as a node record and builds it as node `id`: the debug form of the node, or the
// error message.
std::string build(std::string_view doc, uint32_t id = 0) {
    // Three stages can fail, and the first failure is returned: reading the record, finding the
    // end of the input, then building the node. Trailing characters are thus reported before a
    // missing `layout`.
    json::Reader r(doc);
    auto def = read_node_def(r);
    if (!def) return def.error().message;
    if (auto end = r.finish(); !end) return end.error().message;
    // The id comes from the caller and is not part of the record. The definition is moved into the
    // node, so `def` must not be used afterwards.
    auto node = Node::from_def(std::move(*def), NodeId{id});
    if (!node) return node.error().message;
    return debug_string(*node);
}

// Only the kind's debug form, as messages quote it.
std::string kind_of(std::string_view doc) {
    // Does not call `finish`, so text after the record goes unnoticed here; rows about trailing
    // input after an object belong with `build`. The fixed id 0 has no effect on the kind's debug
    // form.
    json::Reader r(doc);
    auto def = read_node_def(r);
    if (!def) return def.error().message;
    auto node = Node::from_def(std::move(*def), NodeId{0});
    if (!node) return node.error().message;
    return debug_string(node->kind);
}

// The tail of the message for an unknown key. The order is that of the record's fields and
// therefore also of the array form: `kind` is element 0, `start` 1, `end` 2, and so on to `info`
// at 61. A new key has to be added at its proper place here and in the tests that count positions.
const std::string all_keys =
    "one of `kind`, `start`, `end`, `x`, `y`, `w`, `h`, `alpha`, `rotation`, `pivot_x`, `pivot_y`, `scale_x`, "
    "`scale_y`, `z`, `clip_x`, `clip_y`, `clip_w`, `clip_h`, `camera_zoom`, `camera_x`, `camera_y`, `padding_top`, "
    "`padding_right`, `padding_bottom`, `padding_left`, `fill`, `stroke`, `stroke_width`, `dash_on`, `dash_off`, "
    "`dash_offset`, `radius`, `crop_start`, `crop_end`, `c1_x`, `c1_y`, `c2_x`, `c2_y`, `font`, `font_size`, "
    "`font_weight`, `italic`, `underline`, `underline_color`, `underline_width`, `underline_offset`, `strike`, "
    "`strike_color`, `strike_width`, `strike_offset`, `text`, `sh_language`, `sh_theme`, `wrap`, `text_align`, "
    "`reveal`, `file`, `keep_aspect`, `layer_name`, `layout`, `children`, `info`";

// The tail of the message for an unknown kind. Names are matched with their case, so `Group` and
// `Close` are refused with this list.
const std::string kinds =
    "one of `group`, `rect`, `ellipse`, `path`, `text`, `tline`, `tspan`, `move`, `line`, `cubic`, `close`, "
    "`image`, `layer`";

// The box of a node that sets none of these keys; a missing key and a null one both print as
// `AttrExpr(None)`. The braces are single because the string is passed to fmt as an argument, and
// fmt parses braces in the format string alone.
const std::string none_box =
    "NodeBox { position: Position { x: AttrExpr(None), y: AttrExpr(None) }, size: Size { width: AttrExpr(None), "
    "height: AttrExpr(None) }, z_level: AttrExpr(None), rotation: AttrExpr(None), pivot_x: AttrExpr(None), pivot_y: "
    "AttrExpr(None), scale_x: AttrExpr(None), scale_y: AttrExpr(None) }";
// The style counterpart of `none_box`. `alpha` is part of the style for drawn shapes, whereas
// groups, layers and images print it as a field of their own.
const std::string none_style =
    "Style { fill_color: AttrExpr(None), stroke_color: AttrExpr(None), stroke_width: AttrExpr(None), alpha: "
    "AttrExpr(None), dash_on: AttrExpr(None), dash_off: AttrExpr(None), dash_offset: AttrExpr(None) }";

// Whole records in object and array form, with the requirements that show up when the node is
// built.
TEST(NodeDefRead, RecordForms) {
    // The expected text is an owning string, because many rows come from `fmt::format`; a view of
    // such a temporary would dangle once the table is built.
    struct Case {
        std::string_view doc;
        std::string expected;
    };
    // In the array form null skips a field without shifting the rest. `["move", 5, null, 3, 4]`
    // reads as start 5, no end, x 3 and y 4, and fields after the last element keep their
    // defaults. A missing `start` becomes frame 0, while a missing `end` stays absent.
    const Case cases[] = {
        // Empty records are groups, which need a layout; ids are plain numbers in that message.
        {"{}", "group node 0 missing `layout`"},
        {"[]", "group node 0 missing `layout`"},
        {R"({"kind": "group", "info": null, "layout": {"kind": "center"}})",
         fmt::format("Node {{ kind: Group {{ node_box: {}, alpha: AttrExpr(None), clip_x: AttrExpr(None), clip_y: "
                     "AttrExpr(None), clip_w: AttrExpr(None), clip_h: AttrExpr(None), padding: Padding {{ top: "
                     "AttrExpr(None), right: AttrExpr(None), bottom: AttrExpr(None), left: AttrExpr(None) }}, layout: "
                     "Center, camera: Camera {{ zoom: AttrExpr(None), x: AttrExpr(None), y: AttrExpr(None) }}, "
                     "children: [] }}, parent: None, start: FrameId(0), end: None, id: NodeId(0) }}",
                     none_box)},
        {R"({"kind": "layer"})", "layer node 0 missing `layer_name`"},
        {R"({"kind": "layer", "layer_name": null})", "layer node 0 missing `layer_name`"},
        {R"({"kind": "layer", "layer_name": "bg"})",
         fmt::format("Node {{ kind: Layer {{ node_box: {}, alpha: AttrExpr(None), layer_name: \"bg\", children: [] }}, "
                     "parent: None, start: FrameId(0), end: None, id: NodeId(0) }}",
                     none_box)},
        // Array form: element i is field i.
        {R"(["rect"])",
         fmt::format("Node {{ kind: Rect {{ node_box: {}, style: {}, radius: AttrExpr(None) }}, parent: None, start: "
                     "FrameId(0), end: None, id: NodeId(0) }}",
                     none_box, none_style)},
        {R"(["move", 5, null, 3, 4])",
         "Node { kind: Move { position: Position { x: AttrExpr(Some(Const(3.0))), y: AttrExpr(Some(Const(4.0))) } }, "
         "parent: None, start: FrameId(5), end: None, id: NodeId(0) }"},
        {R"(["close", 0, 7])", "Node { kind: Close, parent: None, start: FrameId(0), end: Some(FrameId(7)), id: NodeId(0) }"},
        // start = end loads (such a node is never visible).
        {R"({"kind": "close", "start": 5, "end": 5})",
         "Node { kind: Close, parent: None, start: FrameId(5), end: Some(FrameId(5)), id: NodeId(0) }"},
        {R"({"kind": "close", "start": 4294967295})",
         "Node { kind: Close, parent: None, start: FrameId(4294967295), end: None, id: NodeId(0) }"},
        // Record-level type and shape errors.
        {"null", "invalid type: null, expected struct NodeDef at line 1 column 4"},
        {R"("rect")", R"(invalid type: string "rect", expected struct NodeDef at line 1 column 6)"},
        {"5", "invalid type: integer `5`, expected struct NodeDef at line 1 column 1"},
        {R"({"kind": "close"} 1)", "trailing characters at line 1 column 19"},
    };
    for (const Case& c : cases) EXPECT_EQ(build(c.doc, 0), c.expected) << c.doc;
    // Ids other than 0 prove that the number in the message is the one handed in and not a
    // constant.
    EXPECT_EQ(build("{}", 3), "group node 3 missing `layout`");
    EXPECT_EQ(build(R"({"kind": "layer"})", 12), "layer node 12 missing `layer_name`");
}

// Rules for single keys: which names are known, where null counts as absent, and which ranges and
// types the values accept.
TEST(NodeDefRead, KeysNullsAndDuplicates) {
    struct Case {
        std::string_view doc;
        std::string expected;  // kind debug form or message
    };
    // Null leaves an attribute unset but still marks its key as seen, so `"x": null, "x": 2` is a
    // duplicate. An unknown key is refused before its value is read: in the `txt` row the record
    // is never closed, yet the message is about the key. For child ids, -1 and 4294967295 end up
    // as the same stored value, while -2 and 4294967296 fall outside the range.
    const Case cases[] = {
        {R"({"kind": "text", "X": 1})", "unknown field `X`, expected " + all_keys + " at line 1 column 21"},
        {R"({"kind": "rect", "txt": {})", "unknown field `txt`, expected " + all_keys + " at line 1 column 23"},
        {R"({"kind": "rect", "x": 1, "x": 2})", "duplicate field `x` at line 1 column 29"},
        {R"({"kind": "text", "x": null, "x": 2})", "duplicate field `x` at line 1 column 32"},
        {R"({"kind": "move", "x": null})", "Move { position: Position { x: AttrExpr(None), y: AttrExpr(None) } }"},
        {R"({"kind": "move", "x": 3, "w": 10})",
         "Move { position: Position { x: AttrExpr(Some(Const(3.0))), y: AttrExpr(None) } }"},
        // A key the kind does not use is still read and checked.
        {R"({"kind": "rect", "layout": {"kind": "spiral"}})",
         "unknown variant `spiral`, expected one of `center`, `column`, `row`, `grid` at line 1 column 44"},
        {R"({"kind": "move", "fill": "nocolour"})", "invalid color 'nocolour' at line 1 column 35"},
        {R"({"kind": "rect", "children": [1]})", fmt::format("Rect {{ node_box: {}, style: {}, radius: AttrExpr(None) }}",
                                                               none_box, none_style)},
        {R"({"kind": "close", "children": [1]})", "Close"},
        // kind: a string or a one-member object with null; nothing else, null included.
        {R"({"kind": {"close": null}})", "Close"},
        {R"({"kind": "Group"})", "unknown variant `Group`, expected " + kinds + " at line 1 column 16"},
        {R"({"kind": null})", "invalid type: null, expected variant identifier at line 1 column 13"},
        {R"({"kind": 3})", "invalid type: integer `3`, expected variant identifier at line 1 column 10"},
        {R"({"kind": {"close": 1}})", "invalid type: integer `1`, expected unit at line 1 column 20"},
        {R"({"kind": {"Close": null}})", "unknown variant `Close`, expected " + kinds + " at line 1 column 18"},
        // children: null refused; ids -1 .. 4294967295.
        {R"({"kind": "path", "children": null})", "invalid type: null, expected a sequence at line 1 column 33"},
        {R"({"kind": "path", "children": [-1, 4294967295, 0]})",
         fmt::format("Path {{ style: {}, z_level: AttrExpr(None), crop_start: AttrExpr(None), crop_end: "
                     "AttrExpr(None), children: [NodeId(4294967295), NodeId(4294967295), NodeId(0)] }}",
                     none_style)},
        {R"({"kind": "path", "children": [-2]})",
         "invalid node id -2: expected a non-negative index or -1 (scene/root) at line 1 column 32"},
        {R"({"kind": "path", "children": [4294967296]})",
         "invalid node id 4294967296: expected a non-negative index or -1 (scene/root) at line 1 column 40"},
        {R"({"kind": "path", "children": [1.5]})", "invalid type: floating point `1.5`, expected i64 at line 1 column 33"},
        // start and end: u32 frames.
        {R"({"kind": "close", "start": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 29"},
        {R"({"kind": "close", "end": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
        {R"({"kind": "close", "end": "5"})", R"(invalid type: string "5", expected u32 at line 1 column 28)"},
        // text_align: a name; a value that is neither name nor object is no value at all.
        {R"({"kind": "tline", "text_align": "middle"})",
         "unknown variant `middle`, expected one of `left`, `center`, `right`, `justify` at line 1 column 40"},
        {R"({"kind": "tline", "text_align": 1})", "expected value at line 1 column 33"},
        {R"({"kind": "tline", "text_align": 2.5})", "expected value at line 1 column 33"},
        {R"({"kind": "text", "text_align": true})", "expected value at line 1 column 32"},
        {R"({"kind": "text", "text_align": ["left"]})", "expected value at line 1 column 32"},
        // Plain texts are not expressions.
        {R"({"kind": "text", "sh_language": ["+", 1, 2]})", "invalid type: sequence, expected a string at line 1 column 33"},
        {R"({"kind": "layer", "layer_name": 5})", "invalid type: integer `5`, expected a string at line 1 column 33"},
        // info: any value, nested any depth the reader allows.
        {R"({"kind": "close", "info": [1, {"a": [null]}, "x"]})", "Close"},
    };
    // `kind_of` keeps the rows short, as parent, frames and id play no part in them.
    for (const Case& c : cases) EXPECT_EQ(kind_of(c.doc), c.expected) << c.doc;
}

// Limits of the array form: a full record, one element too many, and one that stops early.
TEST(NodeDefRead, ArrayFormLength) {
    // 62 elements are the whole record; a 63rd is refused by the reader. Every field but
    // `children` (position 60) takes null.
    std::string full = R"(["close")";
    // The loop starts at 1 because `kind` is already there as element 0, and so appends 61
    // elements. Position 60 gets an empty list, since null is an error for `children`. The closing
    // bracket is left off so that the checks below can extend the array.
    for (int i = 1; i < 62; ++i) full += i == 60 ? ", []" : ", null";
    EXPECT_EQ(kind_of(full + "]"), "Close");
    // The comma, the space and the first letter of the extra `null` follow `full`, so with 1-based
    // columns that letter is at `full.size() + 3`, the place the error points to.
    EXPECT_EQ(kind_of(full + ", null]"), fmt::format("trailing characters at line 1 column {}", full.size() + 3));
    // Two elements are enough for a text, because the fields left out are optional for this kind.
    EXPECT_EQ(kind_of(R"(["text", 5])").substr(0, 4), "Text");
    // Element 1 went to `start`, which is visible in the whole node's form but not in that of its
    // kind.
    EXPECT_EQ(build(R"(["text", 5])").find("start: FrameId(5)") != std::string::npos, true);
}

// Every key holds a distinct value (numbers their own position), so each kind's debug form
// shows exactly which record key fills which model field.
TEST(NodeFromDef, KeyMappingPerKind) {
    // Everything after `kind`, including the brace that closes the record; the opening brace and
    // the kind are put in front for each case. A number equals the position of its key, so
    // `"radius": 31` that turned up as 32 would point to a mix-up with `crop_start`. Keys that
    // take no number get a text, colour, flag or list instead.
    const std::string rest =
        R"("start": 1, "end": 2, "x": 3, "y": 4, "w": 5, "h": 6, "alpha": 7, "rotation": 8, "pivot_x": 9,
        "pivot_y": 10, "scale_x": 11, "scale_y": 12, "z": 13, "clip_x": 14, "clip_y": 15, "clip_w": 16, "clip_h": 17,
        "camera_zoom": 18, "camera_x": 19, "camera_y": 20, "padding_top": 21, "padding_right": 22,
        "padding_bottom": 23, "padding_left": 24, "fill": "#f00", "stroke": "#0f0", "stroke_width": 27,
        "dash_on": 28, "dash_off": 29, "dash_offset": 30, "radius": 31, "crop_start": 32, "crop_end": 33, "c1_x": 34,
        "c1_y": 35, "c2_x": 36, "c2_y": 37, "font": "F", "font_size": 39, "font_weight": 40, "italic": true,
        "underline": 42, "underline_color": "#00f", "underline_width": 44, "underline_offset": 45, "strike": 46,
        "strike_color": "#fff", "strike_width": 48, "strike_offset": 49, "text": "T", "sh_language": "L",
        "sh_theme": "H", "wrap": 53, "text_align": "right", "reveal": 55, "file": "P", "keep_aspect": false,
        "layer_name": "N", "layout": ["center"], "children": [7, 8], "info": {"a": 1}})";
    // Builds the debug form of a constant attribute: `c(5)` gives `AttrExpr(Some(Const(5.0)))`.
    // The model holds floating point numbers, hence the added `.0`.
    auto c = [](int v) { return fmt::format("AttrExpr(Some(Const({}.0)))", v); };
    // Arguments follow the order of the debug form, not that of the record: `z`, position 13,
    // comes right after the size and before `rotation`, position 8.
    const std::string box = fmt::format(
        "NodeBox {{ position: Position {{ x: {}, y: {} }}, size: Size {{ width: {}, height: {} }}, z_level: {}, "
        "rotation: {}, pivot_x: {}, pivot_y: {}, scale_x: {}, scale_y: {} }}",
        c(3), c(4), c(5), c(6), c(13), c(8), c(9), c(10), c(11), c(12));
    // The fill is a paint and wraps its colour in `Solid`. In the short form `#f00` each digit is
    // doubled, so red is ff, or 255 / 255 = 1.0.
    const std::string red = "AttrExpr(Some(Const(Solid(Color { r: 1.0, g: 0.0, b: 0.0, a: 1.0 }))))";
    // The stroke is a bare colour without the `Solid` wrapper, unlike the fill and the two
    // decoration colours.
    const std::string green = "AttrExpr(Some(Const(Color { r: 0.0, g: 1.0, b: 0.0, a: 1.0 })))";
    // `alpha`, key 7, is printed among the style fields between the stroke width and the dashes.
    const std::string style =
        fmt::format("Style {{ fill_color: {}, stroke_color: {}, stroke_width: {}, alpha: {}, dash_on: {}, dash_off: "
                    "{}, dash_offset: {} }}",
                    red, green, c(27), c(7), c(28), c(29), c(30));
    // `underline` and `strike`, keys 42 and 46, belong to the text style; the colour, width and
    // offset of both are in the separate decoration styles below.
    const std::string text_style = fmt::format(
        "TextStyle {{ fill_color: {}, stroke_color: {}, stroke_width: {}, alpha: {}, font: "
        "AttrExpr(Some(Const(\"F\"))), font_size: {}, font_weight: {}, italic: AttrExpr(Some(Const(true))), "
        "underline: {}, strike: {} }}",
        red, green, c(27), c(7), c(39), c(40), c(42), c(46));
    // The two decorations have the same shape, so their values must differ to reveal an exchange:
    // 44 and 45 with blue for the underline, 48 and 49 with white for the strike.
    const std::string decorations = fmt::format(
        "underline_style: DecorationStyle {{ color: AttrExpr(Some(Const(Solid(Color {{ r: 0.0, g: 0.0, b: 1.0, a: "
        "1.0 }})))), width: {}, offset: {} }}, strike_style: DecorationStyle {{ color: AttrExpr(Some(Const(Solid(Color "
        "{{ r: 1.0, g: 1.0, b: 1.0, a: 1.0 }})))), width: {}, offset: {} }}",
        c(44), c(45), c(48), c(49));
    // Shared by `move`, `line` and `cubic`, which have a position but no box.
    const std::string position = fmt::format("Position {{ x: {}, y: {} }}", c(3), c(4));
    const std::string children = "children: [NodeId(7), NodeId(8)]";

    // One row per kind, with the debug form when all keys are given. Keys a kind has no field for
    // leave no trace: `rect` prints no children and `close` prints nothing but its name. Some
    // names change on the way: `tline` becomes `TextGroup`, `tspan` becomes `TextSpan`, and `file`
    // fills the image's `path`. A field added to the box or a style changes all rows built from
    // that piece.
    const std::pair<std::string_view, std::string> expected[] = {
        {"group",
         fmt::format("Group {{ node_box: {}, alpha: {}, clip_x: {}, clip_y: {}, clip_w: {}, clip_h: {}, padding: "
                     "Padding {{ top: {}, right: {}, bottom: {}, left: {} }}, layout: Center, camera: Camera {{ zoom: "
                     "{}, x: {}, y: {} }}, {} }}",
                     box, c(7), c(14), c(15), c(16), c(17), c(21), c(22), c(23), c(24), c(18), c(19), c(20), children)},
        {"rect", fmt::format("Rect {{ node_box: {}, style: {}, radius: {} }}", box, style, c(31))},
        {"ellipse", fmt::format("Ellipse {{ node_box: {}, style: {} }}", box, style)},
        {"path", fmt::format("Path {{ style: {}, z_level: {}, crop_start: {}, crop_end: {}, {} }}", style, c(13), c(32),
                             c(33), children)},
        {"text", fmt::format("Text {{ node_box: {}, keep_aspect: AttrExpr(Some(Const(false))), wrap: {}, text_align: "
                             "Some(Right), text_style: {}, {}, sh_language: Some(\"L\"), sh_theme: Some(\"H\"), reveal: "
                             "{}, {} }}",
                             box, c(53), text_style, decorations, c(55), children)},
        {"tline", fmt::format("TextGroup {{ node_box: {}, text_style: {}, {}, text_align: Some(Right), {} }}", box,
                              text_style, decorations, children)},
        {"tspan", fmt::format("TextSpan {{ node_box: {}, text_style: {}, {}, text: AttrExpr(Some(Const(\"T\"))) }}", box,
                              text_style, decorations)},
        {"move", fmt::format("Move {{ position: {} }}", position)},
        {"line", fmt::format("Line {{ position: {} }}", position)},
        {"cubic", fmt::format("Cubic {{ position: {}, c1_x: {}, c1_y: {}, c2_x: {}, c2_y: {} }}", position, c(34), c(35),
                              c(36), c(37))},
        {"close", "Close"},
        {"image", fmt::format("Image {{ node_box: {}, alpha: {}, path: AttrExpr(Some(Const(\"P\"))), keep_aspect: "
                              "AttrExpr(Some(Const(false))), {} }}",
                              box, c(7), children)},
        {"layer", fmt::format("Layer {{ node_box: {}, alpha: {}, layer_name: \"N\", {} }}", box, c(7), children)},
    };
    for (const auto& [kind, form] : expected) {
        // `{{` yields the opening brace; the closing one is the last character of `rest`.
        const std::string doc = fmt::format(R"({{"kind": "{}", {})", kind, rest);
        EXPECT_EQ(kind_of(doc), form) << kind;
        // The frames belong to the node and not to its kind, so they are looked for in the full
        // form, for all kinds alike.
        EXPECT_NE(build(doc).find("start: FrameId(1), end: Some(FrameId(2))"), std::string::npos) << kind;
    }
}

// Details of the debug form that error messages rely on: nested values, escapes and optional
// fields.
TEST(NodeFromDef, DebugFormQuotedInMessages) {
    EXPECT_EQ(kind_of(R"({"kind": "line", "x": 2})"),
              "Line { position: Position { x: AttrExpr(Some(Const(2.0))), y: AttrExpr(None) } }");
    EXPECT_EQ(kind_of(R"({"kind": "tspan", "text": "a\"b\n"})").substr(0, 8), "TextSpan");
    // The reader decodes `\"` and `\n` into a quote and a line break, and the debug form escapes
    // them again, so the printed text looks like the input.
    EXPECT_NE(kind_of(R"({"kind": "tspan", "text": "a\"b\n"})").find(R"(text: AttrExpr(Some(Const("a\"b\n"))))"),
              std::string::npos);
    // `text_align` is a plain optional value, not an expression, and so prints `None` without the
    // `AttrExpr` around it.
    EXPECT_NE(kind_of(R"({"kind": "text"})").find("text_align: None"), std::string::npos);
    // Comparing the two offsets ties the complete grid text to the place where the layout field
    // begins. The third argument stays a call in the output: `["+", 1, 2]` is kept as an
    // expression and not folded to 3.
    EXPECT_EQ(kind_of(R"({"kind": "group", "layout": ["grid", 3, 4, ["+", 1, 2], true]})").find(
                  "layout: Grid { cols: 3, gap_x: Const(4.0), gap_y: Call(Add(FloatParamsPair { a: Const(1.0), b: "
                  "Const(2.0) })), reserve: true }"),
              kind_of(R"({"kind": "group", "layout": ["grid", 3, 4, ["+", 1, 2], true]})").find("layout: "));
}

// Numbers in the debug form: shortest round trip, an exponent only outside 1e-4 .. 1e16.
TEST(NodeFromDef, DebugFormNumbers) {
    // Whole numbers keep a `.0`, and negative zero keeps its sign. The rows sit on both sides of
    // the limits: 1e15 is written out in full and 1e16 is not; 0.0001 stays decimal and 0.00001
    // becomes `1e-5`.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"1", "1.0"},           {"0.25", "0.25"},     {"-0.0", "-0.0"},          {"0", "0.0"},
        {"1000000", "1000000.0"}, {"1e15", "1000000000000000.0"}, {"1e16", "1e16"},  {"1.5e17", "1.5e17"},
        {"0.0001", "0.0001"},   {"0.00001", "1e-5"},  {"-2.5e-7", "-2.5e-7"},    {"0.1", "0.1"},
        {"1e300", "1e300"},     {"123.456", "123.456"},
    };
    // The number is pasted into the JSON as written, so the row tests parsing and printing
    // together.
    for (const auto& [number, text] : cases)
        EXPECT_EQ(kind_of(fmt::format(R"({{"kind": "move", "x": {}}})", number)),
                  fmt::format("Move {{ position: Position {{ x: AttrExpr(Some(Const({}))), y: AttrExpr(None) }} }}", text))
            << number;
}

// A node is visible from `start` up to but not including `end`: with 5 and 8 that means frames 5,
// 6 and 7.
TEST(NodeModel, Visibility) {
    // Built directly from its parts, in the order kind, parent, start, end and id, so no reader is
    // involved.
    Node n{Close{}, std::nullopt, FrameId{5}, FrameId{8}, NodeId{0}};
    for (uint32_t f : {5u, 6u, 7u}) EXPECT_TRUE(n.visible_at(FrameId{f})) << f;
    for (uint32_t f : {0u, 4u, 8u, 9u}) EXPECT_FALSE(n.visible_at(FrameId{f})) << f;
    // Without an end the node stays visible up to the largest frame number, but the start still
    // applies.
    n.end.reset();
    EXPECT_TRUE(n.visible_at(FrameId{4294967295u}));
    EXPECT_FALSE(n.visible_at(FrameId{4}));
    // Equal start and end leave an empty range, so even the start frame is not visible.
    n.end = FrameId{5};
    EXPECT_FALSE(n.visible_at(FrameId{5}));
}

// Which kinds keep the ids given under `children`. The key is accepted for all of them, but those
// without a child list report an empty one.
TEST(NodeModel, ChildrenOfEachKind) {
    struct Case {
        std::string_view kind;
        std::size_t children;
    };
    const Case cases[] = {{"group", 2}, {"rect", 0},  {"ellipse", 0}, {"path", 2},  {"text", 2},
                          {"tline", 2}, {"tspan", 0}, {"move", 0},    {"line", 0},  {"cubic", 0},
                          {"close", 0}, {"image", 2}, {"layer", 2}};
    for (const Case& c : cases) {
        // `layout` and `layer_name` are there for the group and the layer, which cannot be built
        // without them; the other kinds ignore both. This lets a single template serve all rows.
        const std::string doc = fmt::format(
            R"({{"kind": "{}", "layout": ["center"], "layer_name": "x", "children": [3, 1]}})", c.kind);
        json::Reader r(doc);
        auto def = read_node_def(r);
        // An assertion and not an expectation, because `def` is dereferenced next and that is
        // undefined when it holds an error. The same goes for `node` below.
        ASSERT_TRUE(def) << def.error().message;
        auto node = Node::from_def(std::move(*def), NodeId{0});
        ASSERT_TRUE(node) << node.error().message;
        // The record lists two ids, so the size is 2 for a kind that keeps them and 0 for one that
        // does not.
        EXPECT_EQ(children_of(*node).size(), c.children) << c.kind;
    }
}

}  // namespace
}  // namespace engine::nodes
