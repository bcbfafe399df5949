/*
 * Loads whole animation documents from JSON text and checks the assembled scenes, the exact error
 * messages with their positions, and the timeline queries. Small builders paste JSON fragments
 * into scenes and documents; the loader's result is then flattened into one line, or replaced by
 * its error message, so that tables of cases can compare plain strings. Separate tests load very
 * wide and very deep node graphs, which a naive walk would not finish or survive. The timeline
 * fixture loads one three-scene animation that its tests query.
 */
#include "engine/document/animation_def.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/json/messages.h"
#include "engine/nodes/kind.h"

namespace engine::document {
namespace {

// Compact JSON of a buffered value, for comparing info lists.
std::string to_json(const json::Value& v) {
    // A visitor with one overload for each kind of JSON value; the array and object overloads call
    // to_json again for their items, so nesting is followed by recursion. Strings are quoted but
    // not escaped, so the infos compared here should hold no quotes or backslashes.
    struct Show {
        std::string operator()(std::nullptr_t) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(uint64_t u) const { return fmt::to_string(u); }
        std::string operator()(int64_t i) const { return fmt::to_string(i); }
        std::string operator()(double d) const { return json::format_float(d); }
        std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
        std::string operator()(const json::Array& a) const {
            std::vector<std::string> items;
            for (const auto& item : a) items.push_back(to_json(item));
            return fmt::format("[{}]", fmt::join(items, ","));
        }
        std::string operator()(const json::Object& o) const {
            std::vector<std::string> items;
            // Members are printed in the order the object yields them, with no sorting here. The
            // "infos" case relies on that: its keys written as z, b, b come out as b, id, z, with
            // the later b value -2.5.
            for (const auto& m : o) items.push_back(fmt::format("\"{}\":{}", m.key, to_json(m.value)));
            return fmt::format("{{{}}}", fmt::join(items, ","));
        }
    };
    return std::visit(Show{}, v.data);
}

// "starts=[..] | name: frames=N roots=[..] nodes=[kind or kind@parent, …] infos=[..]" per scene.
std::string summary(const AnimationDef& a) {
    std::string out = fmt::format("starts=[{}]", fmt::join(a.scene_starts(), ","));
    for (const SingleScene& s : a.scenes()) {
        std::vector<std::string> nodes;
        for (const nodes::Node& n : s.nodes) {
            // The name is looked up by the position of the kind's alternative in its variant, so
            // the order of kind_names has to follow the order of those alternatives.
            std::string k(nodes::kind_names[n.kind.index()]);
            if (n.parent) k += fmt::format("@{}", n.parent->value);
            nodes.push_back(k);
        }
        std::vector<std::string> roots;
        // The scene id is stored as 4294967295; it is shown as -1, the way documents write it, to
        // keep the expected texts close to the input.
        for (NodeId r : s.children) roots.push_back(r.is_scene() ? "-1" : fmt::to_string(r.value));
        // This list does not run parallel to the nodes: a node without an info, or with a null
        // one, adds no entry. Six nodes in the "infos" case give three entries. An object info
        // carries its node's index under "id", replacing an "id" from the document ("x" becomes
        // 1), while strings, numbers and lists stay as they are.
        std::vector<std::string> infos;
        for (const json::Value& v : s.infos) infos.push_back(to_json(v));
        out += fmt::format(" | {}: frames={} roots=[{}] nodes=[{}]", s.name, s.frames, fmt::join(roots, ","),
                           fmt::join(nodes, ","));
        // The part is left out when there are no infos, so cases that are not about them need no
        // empty list in their expected text.
        if (!infos.empty()) out += fmt::format(" infos=[{}]", fmt::join(infos, ","));
    }
    return out;
}

// Success and failure both come back as one string, which lets a table hold either in the same
// column. The double dereference opens first the result and then the pointer it holds.
std::string load(std::string_view text) {
    auto anim = AnimationDef::from_json(text);
    if (!anim) return anim.error().message;
    return summary(**anim);
}

// A scene with the given node records and roots; `extra` adds keys at the end.
std::string scene(std::string_view nodes, std::string_view roots = "[0]", uint32_t frames = 10,
                  std::string_view extra = "", std::string_view name = "s") {
    // Roots, nodes and `extra` are pasted in as raw JSON, so `extra` must begin with a comma. It
    // follows the regular keys, which is why a second "frames" given there is reported as the
    // duplicate, at the position of the later key. Doubled braces are literal ones to fmt.
    return fmt::format(R"({{"name": "{}", "width": 100, "height": 50, "background": "#000", "frames": {}, "children": {}, "nodes": {}{}}})",
                       name, frames, roots, nodes, extra);
}

std::string doc(std::initializer_list<std::string> scenes) {
    return fmt::format(R"({{"scenes": [{}]}})", fmt::join(scenes, ", "));
}

// A group record with a centre layout and the given children.
std::string group(std::string_view children) {
    return fmt::format(R"({{"layout": ["center"], "children": {}}})", children);
}

struct Case {
    std::string name;
    std::string text;
    std::string expected;  // summary, or the exact message
};

// Cases that need a bad value before the regular keys replace the scene's opening brace: "scene
// frames -1" puts its key first, so reading stops there and the later frames value is not reached.
// The two nesting cases pin the limit from both sides: 5 levels plus 122 arrays make 127 and load,
// while 123 arrays make 128 and fail at the innermost opening bracket.
std::vector<Case> reading_cases() {
    const std::string rect = R"({"kind": "rect"})";
    // The length in an array error is the index of the first required element that is absent, not
    // the number of elements given. A document [] reports 1, since the version may be left out and
    // scenes sits at index 1. A scene with five elements reports 7, since the camera values at 4
    // to 6 may be absent and frames sits at index 7. For a layout the leading kind is not counted:
    // ["grid", 2, 1] reports 2.
    return {
        {"minimal", doc({scene("[" + rect + "]")}), "starts=[0] | s: frames=10 roots=[0] nodes=[rect]"},
        {"document array form", R"([1, [["a", 1, 2, "#fff", null, null, null, 3]]])",
         "starts=[0] | a: frames=3 roots=[] nodes=[]"},
        {"document array without scenes", "[]", "invalid length 1, expected struct RawDocument with 2 elements at line 1 column 2"},
        {"document array with version only", "[7]",
         "invalid length 1, expected struct RawDocument with 2 elements at line 1 column 3"},
        {"document array too long", R"([1, [], 2])", "trailing characters at line 1 column 9"},
        {"document of another type", "5", "invalid type: integer `5`, expected struct RawDocument at line 1 column 1"},
        {"document null version", R"({"version": null, "scenes": [["a", 1, 2, "#fff", null, null, null, 3]]})",
         "starts=[0] | a: frames=3 roots=[] nodes=[]"},
        {"document negative version", R"({"version": -1, "scenes": []})",
         "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {"document without scenes", R"({"version": 1})", "missing field `scenes` at line 1 column 14"},
        {"document scenes null", R"({"scenes": null})", "invalid type: null, expected a sequence at line 1 column 15"},
        {"document duplicate key", R"({"scenes": [], "scenes": []})", "duplicate field `scenes` at line 1 column 24"},
        {"document unknown key ignored", R"({"generator": {"deep": [1, 2]}, "scenes": []})",
         "animation must contain at least one scene"},
        {"trailing text", R"({"scenes": []} x)", "trailing characters at line 1 column 16"},
        {"empty text", "", "EOF while parsing a value at line 1 column 1"},
        {"empty scenes", R"({"scenes": []})", "animation must contain at least one scene"},

        // Scenes: required keys in order, null rules, value types.
        {"scene missing name", R"({"scenes": [{"frames": 1}]})", "missing field `name` at line 1 column 25"},
        {"scene missing frames", R"({"scenes": [{"name": "a", "width": 1, "height": 1, "background": "#fff"}]})",
         "missing field `frames` at ^\"#fff\"}"},
        {"scene frames -1", doc({scene("[]", "[]", 0).replace(0, 1, R"({"frames": -1, )")}),
         "invalid value: integer `-1`, expected u32 at ^-1"},
        {"scene frames too large", R"({"scenes": [{"frames": 4294967296}]})",
         "invalid value: integer `4294967296`, expected u32 at ^4294967296"},
        {"scene flow null", doc({scene("[]", "[]", 10, R"(, "flow": null)")}),
         "invalid type: null, expected a boolean at ^null"},
        {"scene width null", R"({"scenes": [{"name": "a", "width": null}]})",
         R"(invalid type: null, expected a constant, an ["op", ...] expression, or a {"k": [...]} keyframes object at line 1 column 39)"},
        {"scene camera null", doc({scene("[]", "[]", 10, R"(, "camera_x": null, "camera_zoom": 2)")}),
         "starts=[0] | s: frames=10 roots=[] nodes=[]"},
        {"scene cues null", doc({scene("[]", "[]", 10, R"(, "cues": null)")}),
         "invalid type: null, expected a sequence at ^null"},
        {"scene unknown key ignored", doc({scene("[]", "[]", 10, R"(, "comment": {"any": [1]})")}),
         "starts=[0] | s: frames=10 roots=[] nodes=[]"},
        {"scene duplicate key", doc({scene("[]", "[]", 10, R"(, "frames": 3)")}),
         "duplicate field `frames` at ^\"nodes\": [], \"frames\":"},
        {"scene of another type", R"({"scenes": [3]})", "invalid type: integer `3`, expected struct RawScene at line 1 column 13"},
        {"scene array form", R"({"scenes": [["a", 1, 2, "#fff", null, null, 2, 9, [1], true, [[0, 0, "n"]], [0], [{"kind": "close"}]]]})",
         "starts=[0] | a: frames=9 roots=[0] nodes=[close]"},
        {"scene array too short", R"({"scenes": [["a", 1, 2, "#fff", null]]})",
         "invalid length 7, expected struct RawScene with 13 elements at ^null]"},
        {"scene array without background", R"({"scenes": [["a", 1, 2]]})",
         "invalid length 3, expected struct RawScene with 13 elements at line 1 column 23"},
        {"scene array too long", R"({"scenes": [["a", 1, 2, "#fff", null, null, null, 3, [], false, [], [], [], 0]]})",
         "trailing characters at ^0"},
        {"note with two elements", doc({scene("[]", "[]", 10, R"(, "notes": [[12, 0]])")}),
         "invalid length 2, expected a tuple of size 3 at ^[12, 0]"},
        {"note with four elements", doc({scene("[]", "[]", 10, R"(, "notes": [[12, 0, "a", 1]])")}),
         "trailing characters at ^\"a\", 1"},
        {"note text not a string", doc({scene("[]", "[]", 10, R"(, "notes": [[12, 0, 5]])")}),
         "invalid type: integer `5`, expected a string at ^0, 5"},

        // Node records inside documents.
        {"unknown node key rejected", doc({scene(R"([{"kind": "rect", "comment": 1}])")}),
         "unknown field `comment`, expected one of `kind`, `start`, `end`, `x`, `y`, `w`, `h`, `alpha`, `rotation`, "
         "`pivot_x`, `pivot_y`, `scale_x`, `scale_y`, `z`, `clip_x`, `clip_y`, `clip_w`, `clip_h`, `camera_zoom`, "
         "`camera_x`, `camera_y`, `padding_top`, `padding_right`, `padding_bottom`, `padding_left`, `fill`, `stroke`, "
         "`stroke_width`, `dash_on`, `dash_off`, `dash_offset`, `radius`, `crop_start`, `crop_end`, `c1_x`, `c1_y`, "
         "`c2_x`, `c2_y`, `font`, `font_size`, `font_weight`, `italic`, `underline`, `underline_color`, "
         "`underline_width`, `underline_offset`, `strike`, `strike_color`, `strike_width`, `strike_offset`, `text`, "
         "`sh_language`, `sh_theme`, `wrap`, `text_align`, `reveal`, `file`, `keep_aspect`, `layer_name`, `layout`, "
         "`children`, `info` at ^\"comment\":"},
        {"node duplicate after null", doc({scene(R"([{"kind": "rect", "x": null, "x": 1}])")}),
         "duplicate field `x` at ^\"x\": null, \"x\":"},
        {"node as text with start", doc({scene(R"([["text", 5]])")}), "starts=[0] | s: frames=10 roots=[0] nodes=[text]"},
        {"layout array form", doc({scene(R"([{"layout": ["row", 1, 0.5, true], "children": [1]}, {"kind": "close"}])")}),
         "starts=[0] | s: frames=10 roots=[0] nodes=[group,close@0]"},
        {"layout array too short", doc({scene(R"([{"layout": ["grid", 2, 1]}])")}),
         "invalid length 2, expected struct variant Layout::Grid with 4 elements at ^1]"},
        {"layout array too long", doc({scene(R"([{"layout": ["column", 1, 2, false, 0]}])")}),
         "invalid length 4, expected 3 elements in sequence at ^false, 0]"},
        {"empty node is a group without layout", doc({scene("[{}]")}), "scene 0: group node 0 missing `layout`"},
        {"layer without layer_name", doc({scene(R"([{"kind": "layer"}])")}), "scene 0: layer node 0 missing `layer_name`"},
        {"layer_name null", doc({scene(R"([{"kind": "layer", "layer_name": null}])")}),
         "scene 0: layer node 0 missing `layer_name`"},
        {"reading errors come before node errors", doc({scene("[{}]"), scene("[5]")}),
         "invalid type: integer `5`, expected struct NodeDef at ^[5"},
        {"the first failing node of a scene", doc({scene(R"([{"kind": "close"}, {"kind": "layer"}, {}])")}),
         "scene 0: layer node 1 missing `layer_name`"},
        {"error in scene 1", doc({scene("[" + rect + "]"), scene("[" + rect + ", " + rect + ", " + rect + ", " + rect + ", {}]")}),
         "scene 1: group node 4 missing `layout`"},
        // The document, its scenes list, the scene, its nodes and the record are 5 levels.
        {"nesting at the limit", doc({scene(R"([{"kind": "close", "info": )" + std::string(122, '[') + std::string(122, ']') + "}]")}),
         "starts=[0] | s: frames=10 roots=[0] nodes=[close] infos=[" + std::string(122, '[') + std::string(122, ']') + "]"},
        {"nesting past the limit", doc({scene(R"([{"kind": "close", "info": )" + std::string(123, '[') + std::string(123, ']') + "}]")}),
         "recursion limit exceeded at ^" + std::string(123, '[')},
    };
}

// An expected message may end in " at ^X": the position of the last character of the first X
// in the (one-line) text.
std::string expand_position(const std::string& expected, const std::string& text) {
    const auto at = expected.find(" at ^");
    // Messages that spell out their position, or have none, pass through unchanged.
    if (at == std::string::npos) return expected;
    // Skips the five characters of " at ^"; the rest of the expected text is the marker, taken
    // literally.
    const std::string marker = expected.substr(at + 5);
    const auto found = text.find(marker);
    // Returns a text that no loader message equals, so a mistyped marker fails its case and names
    // itself in the output.
    if (found == std::string::npos) return "marker not in text: " + marker;
    // The zero-based start plus the marker's length is the one-based column of its last character.
    // In the case "scene frames too large" the number starts at offset 23 and has 10 digits,
    // giving column 33. The sum counts bytes while the reader counts characters, so the text up to
    // there has to be ASCII.
    return fmt::format("{} at line 1 column {}", expected.substr(0, at), found + marker.size());
}

TEST(AnimationDefLoad, Reading) {
    for (const Case& c : reading_cases())
        EXPECT_EQ(load(c.text), expand_position(c.expected, c.text)) << c.name << "\n" << c.text;
}

// Positions count lines from 1 and columns in characters, also after layouts were buffered
// (their reads ask the reader for its position).
TEST(AnimationDefLoad, PositionsOverSeveralLines) {
    const std::string text =
        "{\"scenes\": [\n"
        "  {\"name\": \"\u00e9t\u00e9\", \"width\": 1, \"height\": 1, \"background\": \"#fff\", \"frames\": 2, \"nodes\": [\n"
        "    {\"layout\": {\"kind\": \"row\", \"gap\": 1, \"align\": 0, \"reserve\": true}},\n"
        "    {\"layout\": {\"gap\": 1, \"kind\": \"column\", \"align\": 0, \"reserve\": true}},\n"
        "    {\"kind\": \"text\", \"font\": \"\u00e9\u20ac\", \"x\": \"\u00e9\u20ac\"}\n"
        "  ]}\n"
        "]}";
    // Line 5 is `    {"kind": "text", "font": "é€", "x": "é€"}`: the second string ends at column 44.
    EXPECT_EQ(load(text), "invalid type: string \"\u00e9\u20ac\", expected f64 at line 5 column 44");
    // Here the error arises inside a layout object. The reported column 52 is the layout's own
    // closing brace, the point where the absence of `reserve` is certain.
    const std::string layout_error =
        "{\"scenes\": [\n"
        "  {\"name\": \"\u00e9\", \"width\": 1, \"height\": 1, \"background\": \"#fff\", \"frames\": 2, \"nodes\": [\n"
        "    {\"layout\": {\"kind\": \"row\", \"gap\": 1, \"align\": 0, \"reserve\": true}},\n"
        "    {\"layout\": {\"kind\": \"row\", \"gap\": 1, \"align\": 0}}]}]}";
    EXPECT_EQ(load(layout_error), "missing field `reserve` at line 4 column 52");
}

// Scene assembly: parents, the cycle check and its path text, infos.
TEST(AnimationDefLoad, SceneStructure) {
    const std::string close = R"({"kind": "close"})";
    // The cycle path runs from the root down to the last node before the repeat, so it can begin
    // with nodes outside the loop: 0 lists 1, 1 lists 2, 2 lists 3 and 3 lists 1 again, which
    // gives 0, 1, 2, 3. A node reached twice without a loop is fine. Its parent is then the last
    // node that lists it, so the bottom of the diamond belongs to 2 and not to 1. Parents are
    // linked for unreachable nodes too, as the loop between 1 and 2 shows.
    const Case cases[] = {
        {"two-cycle", doc({scene("[" + group("[1]") + ", " + group("[0]") + "]")}),
         "scene 0: cycle detected; path: [NodeId(0), NodeId(1)]"},
        {"self-loop", doc({scene("[" + close + ", " + close + ", " + group("[2]") + "]", "[2]")}),
         "scene 0: cycle detected; path: [NodeId(2)]"},
        {"cycle below a shared node", doc({scene("[" + group("[1, 2]") + ", " + group("[2]") + ", " + group("[3]") + ", " +
                                                 group("[1]") + "]")}),
         "scene 0: cycle detected; path: [NodeId(0), NodeId(1), NodeId(2), NodeId(3)]"},
        {"cycle in the second scene", doc({scene("[" + close + "]"), scene("[" + group("[0]") + "]")}),
         "scene 1: cycle detected; path: [NodeId(0)]"},
        {"same root twice", doc({scene("[" + close + "]", "[0, 0]")}), "starts=[0] | s: frames=10 roots=[0,0] nodes=[close]"},
        {"diamond", doc({scene("[" + group("[1, 2]") + ", " + group("[3]") + ", " + group("[3]") + ", " + close + "]")}),
         "starts=[0] | s: frames=10 roots=[0] nodes=[group,group@0,group@0,close@2]"},
        {"child listed twice by one parent", doc({scene("[" + group("[1, 1]") + ", " + close + "]")}),
         "starts=[0] | s: frames=10 roots=[0] nodes=[group,close@0]"},
        {"last lister wins the parent",
         doc({scene("[" + group("[5]") + ", " + close + ", " + group("[5]") + ", " + group("[]") + ", " + close + ", " +
                    close + "]", "[0, 2]")}),
         "starts=[0] | s: frames=10 roots=[0,2] nodes=[group,close,group,group,close,close@2]"},
        {"children of kinds without children are dropped",
         doc({scene(R"([{"kind": "rect", "children": [1]}, {"kind": "close", "children": [0]}])", "[0]")}),
         "starts=[0] | s: frames=10 roots=[0] nodes=[rect,close]"},
        // A listed child that names no node is neither walked nor linked; evaluation reports it.
        {"missing child ids", doc({scene("[" + group("[7, -1, 1, 4294967294]") + ", " + close + "]", "[0, 9, -1]")}),
         "starts=[0] | s: frames=10 roots=[0,9,-1] nodes=[group,close@0]"},
        // Loops no root reaches load; the evaluation bounds its ancestor walks.
        {"unreachable loop loads", doc({scene("[" + close + ", " + group("[2]") + ", " + group("[1]") + "]")}),
         "starts=[0] | s: frames=10 roots=[0] nodes=[close,group@2,group@1]"},
        {"cycle check runs after the nodes are built", doc({scene("[" + group("[0]") + ", {}]")}),
         "scene 0: group node 1 missing `layout`"},
        {"infos",
         doc({scene(R"([{"kind": "close"}, {"kind": "close", "info": {"id": "x", "label": "a"}}, {"kind": "close"},
                      {"kind": "close", "info": "tag"}, {"kind": "close", "info": null},
                      {"kind": "close", "info": {"z": {"b": 1, "a": [{"d": 1, "c": 2}]}, "b": 1, "b": -2.5}}])")}),
         R"(starts=[0] | s: frames=10 roots=[0] nodes=[close,close,close,close,close,close] infos=[{"id":1,"label":"a"},"tag",{"b":-2.5,"id":5,"z":{"a":[{"c":2,"d":1}],"b":1}}])"},
        {"info list of a scene", doc({scene(R"([{"kind": "close", "info": [1, 2]}, {"kind": "close", "info": 0}])")}),
         "starts=[0] | s: frames=10 roots=[0] nodes=[close,close] infos=[[1,2],0]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(load(c.text), expand_position(c.expected, c.text)) << c.name << "\n" << c.text;
}

// Node i lists [i+1, i+1]: walking every path would take 2^200 steps.
TEST(AnimationDefLoad, SharedChildChainLoadsAtOnce) {
    constexpr int levels = 200;
    std::vector<std::string> records;
    // Each record names the next index twice, so the last group, 199, points at the closing leaf
    // 200 appended below.
    for (int i = 0; i < levels; ++i) records.push_back(group(fmt::format("[{}, {}]", i + 1, i + 1)));
    records.push_back(R"({"kind": "close"})");
    const std::string text = doc({scene(fmt::format("[{}]", fmt::join(records, ", ")))});
    // The clock covers parsing and scene assembly together; the text is built beforehand.
    const auto t0 = std::chrono::steady_clock::now();
    auto anim = AnimationDef::from_json(text);
    ASSERT_TRUE(anim) << anim.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));  // a hang guard, not a speed goal
    const auto& nodes = (*anim)->scenes()[0].nodes;
    ASSERT_EQ(nodes.size(), std::size_t(levels + 1));
    // Starts at 1 because node 0 is the root and no node lists it.
    for (int i = 1; i <= levels; ++i) EXPECT_EQ(nodes[i].parent, NodeId{uint32_t(i - 1)}) << i;

    // The same chain closed into a loop at the bottom still reports the whole path.
    records.back() = group("[0]");
    // The leaf has just been replaced by a group that lists node 0, so the walk has to pass
    // through the whole chain before it meets the loop.
    auto looped = AnimationDef::from_json(doc({scene(fmt::format("[{}]", fmt::join(records, ", ")))}));
    ASSERT_FALSE(looped);
    std::vector<std::string> path;
    // Runs up to and including `levels`, because the path names all 201 nodes, from the root to
    // the group that closes the loop.
    for (int i = 0; i <= levels; ++i) path.push_back(fmt::format("NodeId({})", i));
    EXPECT_EQ(looped.error().message, fmt::format("scene 0: cycle detected; path: [{}]", fmt::join(path, ", ")));
}

// A chain far deeper than any call stack could recurse through.
TEST(AnimationDefLoad, DeepChainIsChecked) {
    constexpr int levels = 200000;
    std::string nodes = "[";
    // The depth lies in the child indices, not in the JSON: the records are siblings in one flat
    // array, so the reader's nesting limit does not come into play. Each record ends with a comma,
    // which the leaf appended after the loop makes valid.
    for (int i = 0; i < levels; ++i) nodes += fmt::format(R"({{"layout":["center"],"children":[{}]}},)", i + 1);
    nodes += R"({"kind": "close"}])";
    auto anim = AnimationDef::from_json(doc({scene(nodes)}));
    ASSERT_TRUE(anim) << anim.error().message;
    // The last node has index 200000, so its parent is 199999; this shows that the links were made
    // down to the end of the chain.
    EXPECT_EQ((*anim)->scenes()[0].nodes.back().parent, NodeId{uint32_t(levels - 1)});
}

TEST(AnimationDefLoad, TotalFrameCountMustFit) {
    const std::string empty = "[]";
    // The limit itself is allowed, whether one scene reaches it alone or two add up to it, as
    // 4294967294 + 1 does in the next check.
    EXPECT_EQ(load(doc({scene(empty, "[]", 4294967295u)})), "starts=[0] | s: frames=4294967295 roots=[] nodes=[]");
    EXPECT_EQ(load(doc({scene(empty, "[]", 4294967294u), scene(empty, "[]", 1)})),
              "starts=[0,4294967294] | s: frames=4294967294 roots=[] nodes=[] | s: frames=1 roots=[] nodes=[]");
    // Would wrap to a total of 0: a batch render would render nothing and report success.
    EXPECT_EQ(load(doc({scene(empty, "[]", 4294967295u), scene(empty, "[]", 1)})),
              "scene 1: total frame count exceeds 4294967295");
    // The sum of 6000000000 would wrap to 1705032704, a plausible total that a test for zero would
    // miss. The error names scene 2, where the sum passes the limit; the empty scene between them
    // adds nothing.
    EXPECT_EQ(load(doc({scene(empty, "[]", 3000000000u), scene(empty, "[]", 0), scene(empty, "[]", 3000000000u)})),
              "scene 2: total frame count exceeds 4294967295");
}

// Timeline queries on scenes of 10, 0 and 5 frames.
class Timeline : public ::testing::Test {
protected:
    void SetUp() override {
        // Node 1 starts at the largest 32-bit frame and is not among the roots, yet its start is
        // expected among the key frames: they are gathered from the scene's nodes, not by walking
        // down from the roots.
        const std::string a = scene(R"([{"kind": "close", "start": 3, "end": 8}, {"kind": "close", "start": 4294967295}])",
                                    "[0]", 10, R"(, "cues": [7, 2], "notes": [[1, 0, "first"]], "flow": true)");
        const std::string b = scene("[]", "[]", 0, "", "b");
        // The node's end, 9, lies beyond the scene's 5 frames on purpose, to show that key frames
        // are not cut to the scene's length.
        const std::string c = scene(R"([{"kind": "close", "start": 2, "end": 9, "info": {"k": 1}}])", "[0]", 5, "", "c");
        auto loaded = AnimationDef::from_json(doc({a, b, c}));
        // A fatal failure in SetUp makes googletest skip the test body, so the tests below can use
        // `anim` without checking it.
        ASSERT_TRUE(loaded) << loaded.error().message;
        anim = *loaded;
    }
    AnimationPtr anim;
};

TEST_F(Timeline, StartsAndFrameCounts) {
    // The empty middle scene and the one after it share the start 10, because a scene starts at
    // the sum of the frame counts before it.
    EXPECT_EQ(std::vector<uint32_t>(anim->scene_starts().begin(), anim->scene_starts().end()),
              (std::vector<uint32_t>{0, 10, 10}));
    // No scene index means the whole timeline: 10 + 0 + 5.
    EXPECT_EQ(anim->frame_count(std::nullopt), 15u);
    EXPECT_EQ(anim->frame_count(0), 10u);
    EXPECT_EQ(anim->frame_count(1), 0u);
    EXPECT_EQ(anim->frame_count(5), 5u);  // clamped to the last scene
}

TEST_F(Timeline, Resolve) {
    struct Case {
        uint32_t frame;
        std::optional<std::size_t> scene;
        std::string_view name;
        uint32_t local;
    };
    // Without a scene index the frame counts along the whole timeline, and the local frame is what
    // remains after the scene's start: 14 - 10 = 4, and 4294967295 - 10 = 4294967285. With an
    // index the frame is already local and comes back unchanged, even 99 in a scene of 10 frames.
    const Case cases[] = {
        {0, std::nullopt, "s", 0},  {9, std::nullopt, "s", 9},
        {10, std::nullopt, "c", 0},  // the zero-length middle scene is never reached
        {14, std::nullopt, "c", 4},  {15, std::nullopt, "c", 5},  // past the end: not clamped
        {4294967295u, std::nullopt, "c", 4294967285u},
        {3, 1, "b", 3},  // local to that scene, not checked against its length
        {3, 7, "c", 3},  // index clamped to the last scene
        {99, 0, "s", 99},
    };
    for (const Case& c : cases) {
        const ResolvedFrame r = anim->resolve(c.frame, c.scene);
        EXPECT_EQ(r.scene.name, c.name) << c.frame;
        EXPECT_EQ(r.frame, c.local) << c.frame;
    }
}

TEST_F(Timeline, KeyFrames) {
    // Frame 0 is there although no node starts at it; the others are the starts and ends of the
    // nodes, in ascending order.
    EXPECT_EQ(anim->scenes()[0].key_frames(), (std::vector<uint32_t>{0, 3, 8, 4294967295u}));
    // A scene without nodes or frames still gives its frame 0. On the timeline that becomes 10,
    // the same as the start of the scene after it, and the two merge into one entry. The last
    // scene's 2 and 9 become 12 and 19.
    EXPECT_EQ(anim->scenes()[1].key_frames(), (std::vector<uint32_t>{0}));
    // Scene starts are key frames; a frame past the 32-bit timeline (0 + 4294967295 fits, 10 + 9
    // does too) never wraps.
    EXPECT_EQ(anim->key_frames(), (std::vector<uint32_t>{0, 3, 8, 10, 12, 19, 4294967295u}));
}

TEST_F(Timeline, SceneInfos) {
    // One entry per scene, in document order, including the scene without frames.
    const std::vector<SceneInfo> infos = anim->scene_infos();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].name, "s");
    EXPECT_EQ(infos[0].key_frames, (std::vector<uint32_t>{0, 3, 8, 4294967295u}));
    EXPECT_EQ(infos[0].cue_frames, (std::vector<uint32_t>{7, 2}));  // as given
    EXPECT_EQ(infos[0].notes, (std::vector<Note>{{1, 0, "first"}}));
    // Neither node of this scene has an info, and the list holds no placeholders for them.
    EXPECT_TRUE(infos[0].info.empty());
    EXPECT_EQ(infos[0].frame_count, 10u);
    EXPECT_TRUE(infos[0].flow);
    EXPECT_EQ(infos[1].name, "b");
    EXPECT_FALSE(infos[1].flow);
    EXPECT_EQ(infos[1].frame_count, 0u);
    ASSERT_EQ(infos[2].info.size(), 1u);
    // The document gave just "k"; the "id" is the node's index, added while the scene was
    // assembled.
    EXPECT_EQ(to_json(infos[2].info[0]), R"({"id":0,"k":1})");
}

TEST(Timeline2, KeyFramesBeyondTheTimelineAreDropped) {
    // The second scene starts at 10, so its node's end falls on 10 + 4294967290 = 4294967300, five
    // past the largest 32-bit frame. Wrapped, it would show up as a false key frame 4; it is
    // expected to be left out, while the scene's start at 10 stays.
    auto anim = AnimationDef::from_json(doc({scene("[]", "[]", 10),
                                             scene(R"([{"kind": "close", "end": 4294967290}])", "[0]", 5)}));
    ASSERT_TRUE(anim) << anim.error().message;
    EXPECT_EQ((*anim)->key_frames(), (std::vector<uint32_t>{0, 10}));
}

TEST(SceneAssembly, AssembledFields) {
    auto anim = AnimationDef::from_json(doc({scene(R"([{"kind": "close"}])", "[0]", 10,
                                                   R"(, "camera_x": 5, "camera_zoom": null)")}));
    ASSERT_TRUE(anim) << anim.error().message;
    // A reference into the loaded animation, so `anim` has to stay alive for as long as `s` is
    // used.
    const SingleScene& s = (*anim)->scenes()[0];
    EXPECT_TRUE(s.width.is_present());
    EXPECT_TRUE(s.height.is_present());
    EXPECT_TRUE(s.background.is_present());
    EXPECT_TRUE(s.camera.x.is_present());
    // A camera value that is left out and one given as null end up the same: not present, rather
    // than replaced by a number at loading.
    EXPECT_FALSE(s.camera.y.is_present());
    EXPECT_FALSE(s.camera.zoom.is_present());
    EXPECT_FALSE(s.flow);
    EXPECT_TRUE(s.cues.empty());
    ASSERT_NE(s.node(NodeId{0}), nullptr);
    EXPECT_EQ(s.node(NodeId{0})->id, NodeId{0});
    // The scene has one node, so index 1 is just past the end. The lookup answers with a null
    // pointer, and callers have to test for it.
    EXPECT_EQ(s.node(NodeId{1}), nullptr);
    // The scene id is a valid NodeId but names no entry of the node list, so it has to give null
    // as well.
    EXPECT_EQ(s.node(NodeId::scene()), nullptr);
}

}  // namespace
}  // namespace engine::document
