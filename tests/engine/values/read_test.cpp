/*
 * Feeds JSON text to the attribute readers and compares the debug form of the expression, or the
 * exact error message with its position. One table of cases serves two paths: read_as parses the
 * text directly, and the BufferedNumberReader tests replay the numeric cases from a value buffered
 * by an outer reader. The remaining tests cover the nesting limit and the reader for text
 * alignment. Because messages are compared in full, a change to wording, check order or position
 * tracking shows up here.
 */
#include "engine/values/read.h"

#include <regex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/values/debug.h"
#include "engine/values/text_align_read.h"

namespace engine::values {
namespace {

// Selects which reader a case goes through; the same document can be valid for one type and an
// error for another, as "true" is for Boolean and Number.
enum class As { Number, Boolean, Color, Paint, Text };

const char* name(As as) {
    switch (as) {
        case As::Number: return "number";
        case As::Boolean: return "boolean";
        case As::Color: return "colour";
        case As::Paint: return "paint";
        case As::Text: return "text";
    }
    // Reached only by a value outside the enumerators; without it the function would run off its
    // end, which is undefined.
    return "";
}

// The debug form of the expression read from `r`, or the error message.
std::string read_with(As as, json::Reader& r) {
    // Generic because each reader returns a result of a different type, while the tests want one
    // string for all of them.
    auto show = [&](const auto& res) -> std::string {
        if (!res) return res.error().message;
        // The end of input is checked only after a successful read, so a reader's own error wins
        // over trailing characters. For "5 5" the reader succeeds with 5, and finish then reports
        // the second 5 at column 3.
        if (auto end = r.finish(); !end) return end.error().message;
        return debug_string(*res);
    };
    switch (as) {
        // Numbers accept operator calls. The name is looked up before the operands are read, so
        // ["Max", {] fails on the name at column 6 and never reaches the broken brace. A surplus
        // operand is parsed before it is refused: ["+", 1, 2, 3] is reported at column 13, but a
        // malformed surplus such as {] yields its syntax error instead. Node ids are read as
        // signed 64-bit integers and kept in 32 bits, so -1 becomes 4294967295, the same id as
        // that number written out, while -2 and 4294967296 are refused.
        case As::Number: return show(read_number(r));
        // No coercion takes place: 1, 0 and the string "true" are all refused as booleans.
        case As::Boolean: return show(read_boolean(r));
        // An empty string is accepted and gives transparent black. A call is refused as soon as
        // its name is read, whatever follows it; an empty array fails earlier, for want of a name.
        case As::Color: return show(read_color(r));
        // A plain string becomes a solid colour, and "gradient" is the operator the cases accept.
        // Its stops and angle are plain values, so a call in place of a stop's colour is an error.
        // An empty stop list is reported only once the angle has been read, at column 19 for
        // ["gradient", [], 90], and it takes precedence over a surplus operand; with the angle
        // missing, the complaint is about too few arguments.
        case As::Paint: return show(read_paint(r));
        case As::Text: return show(read_text(r));
    }
    return "";
}

std::string read_as(As as, std::string_view doc) {
    json::Reader r(doc);
    return read_with(as, r);
}

// Pairs a document with the outcome expected from one reader. In keyframes, a lone frame gives
// Hold, a value without an ease gives Step, and "step" itself is not an accepted name. Frames come
// out in ascending order whatever the input order, and a repeated frame replaces the earlier one,
// so [[0, 1], [0, 2]] keeps 2 and [[0, 1, "out"], [0]] ends as Hold.
struct Case {
    As as;
    std::string_view doc;
    // Columns count characters, not bytes: in "café" x the é takes two bytes but one column, which
    // puts the x at 8.
    std::string_view expected;  // debug form of the expression, or the exact error message
};

// The check order and messages of every attribute reader. Positions: syntax errors point at
// the offending character, every other error at the last character read.
const Case cases[] = {
    // Constants and wrongly typed scalars.
    {As::Number, "5", "Const(5.0)"},
    {As::Number, "5.0", "Const(5.0)"},
    {As::Number, " -1.5e2 ", "Const(-150.0)"},
    {As::Number, R"("5")", R"(invalid type: string "5", expected f64 at line 1 column 3)"},
    {As::Number, "true", "invalid type: boolean `true`, expected f64 at line 1 column 4"},
    {As::Number, "null",
     R"(invalid type: null, expected a constant, an ["op", ...] expression, or a {"k": [...]} keyframes object at line 1 column 4)"},
    {As::Number, "1e400", "number out of range at line 1 column 5"},
    {As::Boolean, "true", "Const(true)"},
    {As::Boolean, "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
    {As::Boolean, "0", "invalid type: integer `0`, expected a boolean at line 1 column 1"},
    {As::Boolean, R"("true")", R"(invalid type: string "true", expected a boolean at line 1 column 6)"},
    {As::Boolean, "null",
     R"(invalid type: null, expected a constant, an ["op", ...] expression, or a {"k": [...]} keyframes object at line 1 column 4)"},
    {As::Color, R"("")", "Const(Color { r: 0.0, g: 0.0, b: 0.0, a: 0.0 })"},
    {As::Color, R"("#00f")", "Const(Color { r: 0.0, g: 0.0, b: 1.0, a: 1.0 })"},
    {As::Color, R"("not-a-colour")", "invalid color 'not-a-colour' at line 1 column 14"},
    {As::Color, "5", "invalid type: integer `5`, expected a string at line 1 column 1"},
    {As::Color, "false", "invalid type: boolean `false`, expected a string at line 1 column 5"},
    {As::Paint, R"("#ff000080")", "Const(Solid(Color { r: 1.0, g: 0.0, b: 0.0, a: 0.5019608 }))"},
    {As::Paint, R"("bogus")", "invalid color 'bogus' at line 1 column 7"},
    {As::Paint, "2.5", "invalid type: floating point `2.5`, expected a string at line 1 column 3"},
    {As::Text, R"("")", R"(Const(""))"},
    {As::Text, R"("a\"b\u00e9")", R"(Const("a\"bé"))"},
    {As::Text, "5", "invalid type: integer `5`, expected a string at line 1 column 1"},

    // Operator calls: the array, the name, the table, the operands, the surplus.
    {As::Number, "[]", R"(invalid length 0, expected an ["op", ...] expression at line 1 column 2)"},
    {As::Number, "[5]", "invalid type: integer `5`, expected a string at line 1 column 2"},
    {As::Number, R"(["+", 1])", "not enough arguments for op `+` at line 1 column 8"},
    {As::Number, R"(["+", 1, 2, 3])", "too many arguments for op `+` at line 1 column 13"},
    {As::Number, R"(["+", 1, 2, {]])", "key must be a string at line 1 column 14"},
    {As::Number, R"(["Max", 1, 2])", "unknown op `Max` at line 1 column 6"},
    {As::Number, R"(["Max", {])", "unknown op `Max` at line 1 column 6"},
    {As::Number, R"(["+", "1", 2])", R"(invalid type: string "1", expected f64 at line 1 column 9)"},
    {As::Number, R"(["+", 1, 2])", "Call(Add(FloatParamsPair { a: Const(1.0), b: Const(2.0) }))"},
    {As::Number, R"(["max", ["/", 1, 3], ["norm", -1, 0]])",
     "Call(Max(FloatParamsPair { a: Call(Div(FloatParamsPair { a: Const(1.0), b: Const(3.0) })), "
     "b: Call(Norm(FloatParamsPair { a: Const(-1.0), b: Const(0.0) })) }))"},
    {As::Number, R"(["auto_w"])", "not enough arguments for op `auto_w` at line 1 column 10"},
    {As::Number, R"(["auto_w", -1])", "Call(AutoWidth { node: NodeId(4294967295) })"},
    {As::Number, R"(["auto_h", 4294967295])", "Call(AutoHeight { node: NodeId(4294967295) })"},
    {As::Number, R"(["auto_x", 0])", "Call(AutoX { node: NodeId(0) })"},
    {As::Number, R"(["auto_y", 7])", "Call(AutoY { node: NodeId(7) })"},
    {As::Number, R"(["path_len", 2])", "Call(PathLength { node: NodeId(2) })"},
    {As::Number, R"(["auto_w", -2])",
     "invalid node id -2: expected a non-negative index or -1 (scene/root) at line 1 column 13"},
    {As::Number, R"(["auto_w", 4294967296])",
     "invalid node id 4294967296: expected a non-negative index or -1 (scene/root) at line 1 column 21"},
    {As::Number, R"(["auto_w", 1.5])", "invalid type: floating point `1.5`, expected i64 at line 1 column 14"},
    {As::Number, R"(["auto_w", "3"])", R"(invalid type: string "3", expected i64 at line 1 column 14)"},
    {As::Number, R"(["auto_w", 9223372036854775808])",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
    {As::Number, R"(["auto_w", 1, 2])", "too many arguments for op `auto_w` at line 1 column 15"},
    {As::Number, R"(["map_x", 3, -1, ["+", 10, ["auto_w", 3]], 0])",
     "Call(MapX(CallParamsMap { source: NodeId(3), target: NodeId(4294967295), "
     "x: Call(Add(FloatParamsPair { a: Const(10.0), b: Call(AutoWidth { node: NodeId(3) }) })), y: Const(0.0) }))"},
    {As::Number, R"(["map_y", 3, 4, 1])", "not enough arguments for op `map_y` at line 1 column 18"},
    {As::Number, R"(["path_x", 1, 0.5])",
     "Call(PathX(CallParamsPathPoint { node: NodeId(1), t: Const(0.5) }))"},
    {As::Number, R"(["path_y", 1, {"k": [[0, 0], [9, 1, "linear"]]}])",
     "Call(PathY(CallParamsPathPoint { node: NodeId(1), t: AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame { "
     "value: Const(0.0), tr: Step }, FrameId(9): KeyFrame { value: Const(1.0), tr: Linear }} }) }))"},
    {As::Number, R"(["+", ["*", 2, {"k": [[0, 1], [10, 3, "in"]]}], 4])",
     "Call(Add(FloatParamsPair { a: Call(Mul(FloatParamsPair { a: Const(2.0), b: AnimValue(AnimatedValue { values: "
     "{FrameId(0): KeyFrame { value: Const(1.0), tr: Step }, FrameId(10): KeyFrame { value: Const(3.0), tr: In }} }) "
     "})), b: Const(4.0) }))"},
    {As::Number, R"(["-", 1, null])",
     R"(invalid type: null, expected a constant, an ["op", ...] expression, or a {"k": [...]} keyframes object at line 1 column 13)"},

    // Types without operators refuse every call once its name has been read.
    {As::Color, R"(["+", 1, 2])", "op `+` is not valid for this attribute type at line 1 column 4"},
    {As::Boolean, R"(["and", {])", "op `and` is not valid for this attribute type at line 1 column 6"},
    {As::Text, R"(["concat"])", "op `concat` is not valid for this attribute type at line 1 column 9"},
    {As::Text, "[]", R"(invalid length 0, expected an ["op", ...] expression at line 1 column 2)"},
    {As::Color, "[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
    {As::Paint, R"(["+", 1, 2])", "unknown op `+` at line 1 column 4"},

    // The gradient: stops, then angle; the stop count is tested after the angle.
    {As::Paint, R"(["gradient", [[0, "red"], [1, "white"]], 90])",
     "Call(Gradient(([(0.0, Color { r: 1.0, g: 0.0, b: 0.0, a: 1.0 }), (1.0, Color { r: 1.0, g: 1.0, b: 1.0, a: 1.0 "
     "})], 90.0)))"},
    {As::Paint, R"(["gradient", [[1, "red"], [-0.5, ""]], 0])",
     "Call(Gradient(([(1.0, Color { r: 1.0, g: 0.0, b: 0.0, a: 1.0 }), (-0.5, Color { r: 0.0, g: 0.0, b: 0.0, a: "
     "0.0 })], 0.0)))"},
    {As::Paint, R"(["gradient"])", "not enough arguments for op `gradient` at line 1 column 12"},
    {As::Paint, R"(["gradient", [[0, "red"]]])", "not enough arguments for op `gradient` at line 1 column 26"},
    {As::Paint, R"(["gradient", [], 90])", "gradient needs at least one stop at line 1 column 19"},
    {As::Paint, R"(["gradient", []])", "not enough arguments for op `gradient` at line 1 column 16"},
    {As::Paint, R"(["gradient", [], 90, 1])", "gradient needs at least one stop at line 1 column 19"},
    {As::Paint, R"(["gradient", [[0, "red"]], 90, 1])", "too many arguments for op `gradient` at line 1 column 32"},
    {As::Paint, R"(["gradient", {}, 0])", "invalid type: map, expected a sequence at line 1 column 14"},
    {As::Paint, R"(["gradient", [5], 0])", "invalid type: integer `5`, expected a tuple of size 2 at line 1 column 15"},
    {As::Paint, R"(["gradient", [[0]], 0])", "invalid length 1, expected a tuple of size 2 at line 1 column 17"},
    {As::Paint, R"(["gradient", [[]], 0])", "invalid length 0, expected a tuple of size 2 at line 1 column 16"},
    {As::Paint, R"(["gradient", [[0, "red", 1]], 0])", "trailing characters at line 1 column 26"},
    {As::Paint, R"(["gradient", [[0, ["+", 1, 2]]], 0])",
     "invalid type: sequence, expected a string at line 1 column 19"},
    {As::Paint, R"(["gradient", [[0, "bogus"]], 0])", "invalid color 'bogus' at line 1 column 25"},
    {As::Paint, R"(["gradient", [["0", "red"]], 0])", R"(invalid type: string "0", expected f64 at line 1 column 18)"},
    {As::Paint, R"(["gradient", [[0, "red"]], "90"])", R"(invalid type: string "90", expected f64 at line 1 column 31)"},

    // Keyframes objects.
    {As::Number, "{}", R"(expected a single "k" key at line 1 column 2)"},
    {As::Number, R"({"k": [], "x": 1})", "unexpected extra key in keyframes object at line 1 column 14"},
    {As::Number, R"({"k": [], "k": []})", "unexpected extra key in keyframes object at line 1 column 14"},
    {As::Number, R"({"k": [], "x": })", "unexpected extra key in keyframes object at line 1 column 14"},
    {As::Number, R"({"x": []})", "unknown field `x`, expected `k` at line 1 column 5"},
    {As::Number, R"({"k": {}})", "invalid type: map, expected a sequence at line 1 column 7"},
    {As::Number, R"({"k": []})", "AnimValue(AnimatedValue { values: {} })"},
    {As::Number, R"({"k": [[0, 1], [0, 2]]})",
     "AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame { value: Const(2.0), tr: Step }} })"},
    {As::Number, R"({"k": [[0, 1, "out"], [0]]})", "AnimValue(AnimatedValue { values: {FrameId(0): Hold} })"},
    {As::Number, R"({"k": [[10, 1], [0, 2]]})",
     "AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame { value: Const(2.0), tr: Step }, FrameId(10): KeyFrame "
     "{ value: Const(1.0), tr: Step }} })"},
    {As::Number, R"({"k": [[5]]})", "AnimValue(AnimatedValue { values: {FrameId(5): Hold} })"},
    {As::Number, R"({"k": [[0, 0, "linear"], [1, 1, "in"], [2, 2, "out"], [3, 3, "in_out"], [4, 4, "out_back"]]})",
     "AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame { value: Const(0.0), tr: Linear }, FrameId(1): "
     "KeyFrame { value: Const(1.0), tr: In }, FrameId(2): KeyFrame { value: Const(2.0), tr: Out }, FrameId(3): "
     "KeyFrame { value: Const(3.0), tr: InOut }, FrameId(4): KeyFrame { value: Const(4.0), tr: OutBack }} })"},
    {As::Number, R"({"k": [[0, null]]})",
     R"(invalid type: null, expected a constant, an ["op", ...] expression, or a {"k": [...]} keyframes object at line 1 column 15)"},
    {As::Number, R"({"k": [[0, 1, "step"]]})",
     R"(unsupported ease `step` (expected one of "linear", "in", "out", "in_out", "out_back") at line 1 column 20)"},
    {As::Number, R"({"k": [[0, 1, "Linear"]]})",
     R"(unsupported ease `Linear` (expected one of "linear", "in", "out", "in_out", "out_back") at line 1 column 22)"},
    {As::Number, R"({"k": [[0, 1, "linear", 2]]})", "keyframe tuple has too many elements at line 1 column 25"},
    {As::Number, R"({"k": [[0, 1, "bogus", 2]]})",
     R"(unsupported ease `bogus` (expected one of "linear", "in", "out", "in_out", "out_back") at line 1 column 21)"},
    {As::Number, R"({"k": [[0, 1, 5]]})", "invalid type: integer `5`, expected a string at line 1 column 15"},
    {As::Number, R"({"k": [[-1, 1]]})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
    {As::Number, R"({"k": [[1.5, 1]]})", "invalid type: floating point `1.5`, expected u32 at line 1 column 11"},
    {As::Number, R"({"k": [[4294967296, 1]]})", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
    {As::Number, R"({"k": [[4294967295, 1]]})",
     "AnimValue(AnimatedValue { values: {FrameId(4294967295): KeyFrame { value: Const(1.0), tr: Step }} })"},
    {As::Number, R"({"k": [5]})",
     "invalid type: integer `5`, expected a [frame], [frame, value], or [frame, value, ease] keyframe tuple at line 1 "
     "column 8"},
    {As::Number, R"({"k": [[]]})",
     "invalid length 0, expected a [frame], [frame, value], or [frame, value, ease] keyframe tuple at line 1 column 9"},
    {As::Number, R"({"k": [[0, "1"]]})", R"(invalid type: string "1", expected f64 at line 1 column 14)"},
    {As::Color, R"({"k": [[0, "red"], [10, "#00f", "linear"]]})",
     "AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame { value: Const(Color { r: 1.0, g: 0.0, b: 0.0, a: 1.0 "
     "}), tr: Step }, FrameId(10): KeyFrame { value: Const(Color { r: 0.0, g: 0.0, b: 1.0, a: 1.0 }), tr: Linear }} "
     "})"},
    {As::Color, R"({"k": [[0, 1]]})", "invalid type: integer `1`, expected a string at line 1 column 12"},
    {As::Boolean, R"({"k": [[0, true], [3, ["not"]]]})",
     "op `not` is not valid for this attribute type at line 1 column 28"},
    {As::Text, R"({"k": [[0, "a.png"], [4], [8, {"k": [[0, "b.png"]]}]]})",
     R"(AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame { value: Const("a.png"), tr: Step }, FrameId(4): Hold, FrameId(8): KeyFrame { value: AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame { value: Const("b.png"), tr: Step }} }), tr: Step }} }))"},
    {As::Paint, R"({"k": [[0, "red"], [10, ["gradient", [[0, "red"]], 45], "linear"]]})",
     "AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame { value: Const(Solid(Color { r: 1.0, g: 0.0, b: 0.0, a: "
     "1.0 })), tr: Step }, FrameId(10): KeyFrame { value: Call(Gradient(([(0.0, Color { r: 1.0, g: 0.0, b: 0.0, a: "
     "1.0 })], 45.0))), tr: Linear }} })"},

    // The JSON reader's own errors pass through with their positions.
    {As::Number, "", "EOF while parsing a value at line 1 column 1"},
    {As::Number, R"(["+", 1, 2)", "EOF while parsing a list at line 1 column 11"},
    {As::Number, "5 5", "trailing characters at line 1 column 3"},
    {As::Number, "[\"+\",\n  1,\n  x]", "expected value at line 3 column 3"},
    {As::Text, "\"caf\xc3\xa9\" x", "trailing characters at line 1 column 8"},
    {As::Text, "\"a\xff\"", "invalid UTF-8 in string at line 1 column 3"},
    {As::Text, R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 2"},
};

// Carries no state; it exists to attach the table to a parameterised test.
class AttributeReaders : public ::testing::TestWithParam<Case> {};

TEST_P(AttributeReaders, ReadsOrFailsWithExactMessage) {
    const Case& c = GetParam();
    // Streams the type and the document, since the generated test name holds only an index.
    EXPECT_EQ(read_as(c.as, c.doc), c.expected) << name(c.as) << " reader on " << c.doc;
}

// Makes one separately reported test per row, so a failing row does not hide later ones. A new row
// with As::Number is also picked up by the buffered comparison below.
INSTANTIATE_TEST_SUITE_P(Table, AttributeReaders, ::testing::ValuesIn(cases));

// Removes the position so that messages from the two reading paths can be compared. The pattern is
// anchored at the end, and a message without such a suffix comes back unchanged. The regex is
// static so that it is built once, not per case.
std::string strip_position(const std::string& message) {
    static const std::regex suffix(" at line [0-9]+ column [0-9]+$");
    return std::regex_replace(message, suffix, "");
}

// Layout records read their numbers from a buffered copy: the same results and messages,
// every error placed where the outer reader stopped (after the buffered value).
TEST(BufferedNumberReader, MatchesTextReadingWithOuterPosition) {
    for (const Case& c : cases) {
        // Other types are skipped, as the comparison concerns numbers read from layout records.
        if (c.as != As::Number) continue;
        json::Reader outer(c.doc);
        auto buffered = outer.read_value();
        // Calling finish also moves the outer reader past trailing white space, so it has to run
        // before the position is taken.
        if (!buffered || !outer.finish()) continue;  // malformed JSON: nothing to read back
        // The end position is what errors from the buffered reader are expected to carry, wherever
        // in the value they arise.
        const json::Position end = outer.position();
        json::Reader r = outer.buffered(*buffered);
        // The same read_with drives both paths, so a difference can come only from the reader
        // passed in.
        const std::string got = read_with(As::Number, r);
        const std::string direct = read_as(c.as, c.doc);
        // A successful result contains no position text, so its absence marks a case whose debug
        // form must match unchanged.
        if (direct.find(" at line ") == std::string::npos) {
            EXPECT_EQ(got, direct) << c.doc;
        } else {
            // For ["auto_w", -2] the direct error is at column 13, the end of the -2; the buffered
            // one is at column 14, the closing bracket where the outer reader stopped.
            EXPECT_EQ(got, fmt::format("{} at line {} column {}", strip_position(direct), end.line, end.column)) << c.doc;
        }
    }
}

TEST(BufferedNumberReader, ReadsALayoutMemberAfterItsTag) {
    // The "kind" tag comes after "gap", so code that needs the tag first has to buffer the object
    // before it can read the members.
    const std::string_view doc = R"({"gap": ["+", 1, ["auto_w", -2]], "kind": "column"})";
    json::Reader outer(doc);
    auto layout = outer.read_value();
    ASSERT_TRUE(layout.ok());
    json::Reader r = outer.buffered(*layout);
    // The buffered reader is walked in document order: the object must be opened and the key
    // consumed before read_number can find the value.
    ASSERT_TRUE(r.begin_object().ok());
    auto key = r.next_key();
    ASSERT_TRUE(key.ok() && *key == "gap");
    auto gap = read_number(r);
    ASSERT_FALSE(gap.ok());
    // Column 51 is the closing brace of the whole object. Read directly from the text, the same
    // error would point at column 30, where -2 ends.
    EXPECT_EQ(gap.error().message,
              "invalid node id -2: expected a non-negative index or -1 (scene/root) at line 1 column 51");
}

// Arrays and objects nest at most 127 deep, counted from the top of the document; nested
// operator calls and keyframes objects count towards the limit.
TEST(AttributeReaders, NestingLimitCountsCallsAndKeyframes) {
    // Builds a document of exactly depth nested arrays: depth - 1 additions around one innermost
    // auto_w call. A depth of 2 gives ["+", 1, ["auto_w", 0]].
    auto nested_calls = [](int depth) {
        std::string doc;
        for (int i = 1; i < depth; ++i) doc += R"(["+", 1, )";
        doc += "[\"auto_w\", 0]";
        for (int i = 1; i < depth; ++i) doc += "]";
        return doc;
    };
    // Only the start of the debug form is compared, because the full text for 127 levels would be
    // unwieldy.
    EXPECT_EQ(read_as(As::Number, nested_calls(127)).rfind("Call(Add(", 0), 0u);
    // Each opening part takes 9 characters, so 127 of them fill 1143 columns and the 128th
    // bracket, the one refused, stands at 1144.
    EXPECT_EQ(read_as(As::Number, nested_calls(128)), "recursion limit exceeded at line 1 column 1144");

    // {"k": [[0, {"k": [[0, …]]}]]}: three levels per keyframes object.
    auto nested_keyframes = [](int objects) {
        // Unlike nested_calls, the argument counts objects and not levels, and the innermost value
        // is the plain number 1, which adds no level.
        std::string doc;
        for (int i = 0; i < objects; ++i) doc += R"({"k": [[0, )";
        doc += "1";
        for (int i = 0; i < objects; ++i) doc += "]]}";
        return doc;
    };
    EXPECT_EQ(read_as(As::Number, nested_keyframes(42)).rfind("AnimValue(", 0), 0u);  // 126 levels
    // 43 objects would need 129 levels, and the limit is passed inside the last one. The first 24
    // characters are exactly the message without its position.
    EXPECT_EQ(read_as(As::Number, nested_keyframes(43)).substr(0, 24), "recursion limit exceeded");
}

// Alignment is either a lower-case name or an object with that name as its single key and null as
// its value. A bare null is a successful read of no alignment, not an error, and names are
// case-sensitive.
TEST(TextAlignReader, NamesNullAndObjectForm) {
    using renderer_core::scene::TextAlign;
    struct Row {
        std::string_view doc;
        std::string_view expected;  // "none", the enumerator index, or the message
    };
    // The indices tie the expectations to the order of the enumerators: left 0, center 1, right 2,
    // justify 3. Reordering the enum would break these rows even if the reader still worked.
    const Row rows[] = {
        {R"("left")", "0"},
        {R"("center")", "1"},
        {R"("right")", "2"},
        {R"("justify")", "3"},
        {"null", "none"},
        {R"({"justify": null})", "3"},
        {R"("Left")", "unknown variant `Left`, expected one of `left`, `center`, `right`, `justify` at line 1 column 6"},
        {R"("middle")", "unknown variant `middle`, expected one of `left`, `center`, `right`, `justify` at line 1 column 8"},
        {"1", "expected value at line 1 column 1"},
        {" true", "expected value at line 1 column 2"},
        {R"(["left"])", "expected value at line 1 column 1"},
        {R"({"up": null})", "unknown variant `up`, expected one of `left`, `center`, `right`, `justify` at line 1 column 6"},
        {R"({"left": 1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
        {R"({"left": null, "right": null})", "expected value at line 1 column 23"},
    };
    for (const Row& row : rows) {
        json::Reader r(row.doc);
        auto res = read_text_align(r);
        std::string got;
        // The result is a success or an error, and a success holds an optional. The error must be
        // ruled out first, then the empty optional, before the double dereference below is valid.
        if (!res) got = res.error().message;
        else if (!*res) got = "none";
        else got = std::to_string(static_cast<int>(**res));
        EXPECT_EQ(got, row.expected) << row.doc;
    }
}

}  // namespace
}  // namespace engine::values
