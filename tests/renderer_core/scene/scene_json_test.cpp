/*
 * Pins the exact text the scene writers produce for colours, every node kind shown, the whole
 * scene record and very deep trees. Most tests build a Node by hand, pass it through node_json and
 * compare it with a literal, so key order, number format and the absence of optional keys are all
 * checked. The expected literals share fragments that belong to fixtures: kBoxKeys to box(1, 2,
 * 30, 40), kStyleKeys to sample_style() and kOwnStyleKeys to own_style(), so each pair has to
 * change together. The deep tests run the writer on a thread whose stack is too small for
 * recursion.
 */
#include "renderer_core/scene/scene_json.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "base/json_write.h"

namespace renderer_core::scene {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The writer fills a string owned by the caller; starting from an empty one leaves just the node's
// record to compare.
std::string node_json(const Node& n) {
    std::string s;
    write_node_json(s, n);
    return s;
}

TEST(SceneJsonColor, ChannelBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<Color, const char*> cases[] = {
        {{1, 0.5f, 0, 1}, "\"#ff8000\""},
        {{1, 0.5f, 0, 0.5f}, "\"#ff800080\""},
        {{0, 0, 0, 0}, "\"#00000000\""},
        {{2, -1, nan, 1}, "\"#ff0000\""},  // above 1 saturates; below 0 and NaN give 0
        {{inf, -inf, 0, 1}, "\"#ff0000\""},
        {{0, 0, 0, 0.998f}, "\"#000000fe\""},
        {{0, 0, 0, 0.998039186f}, "\"#000000\""},
        {{0, 0, 0, nan}, "\"#00000000\""},
        {{0.2f, 0.4f, 0.6f, 1}, "\"#336699\""},
    };
    for (const auto& [c, want] : cases) {
        Scene s;
        s.fill_color = c;
        const std::string json = to_json(s);
        const std::string key = "\"fill_color\":";
        // The value starts right after the key and runs to the next comma. This works because a
        // plain colour has no comma in it and fill_color is never the last key of the scene.
        const size_t at = json.find(key) + key.size();
        EXPECT_EQ(json.substr(at, json.find(',', at) - at), want) << color::debug_string(c);
    }
}

// Only position and size are set. Scale, rotation and pivot keep the defaults that kBoxKeys spells
// out, and z_level stays at a default that is not written.
NodeBox box(double x, double y, double w, double h) {
    NodeBox b;
    b.x = x, b.y = y, b.width = w, b.height = h;
    return b;
}

// Fits a box without a z level of its own. An own level is written between height and scale_x, so
// tests that set one have to spell out the box keys themselves.
constexpr const char* kBoxKeys =
    R"("x":1.0,"y":2.0,"width":30.0,"height":40.0,"scale_x":1.0,"scale_y":1.0,"rotation":0.0,"pivot_x":0.0,"pivot_y":0.0)";

// There is no dash key because sample_style() sets no dash; when one is set it comes just before
// dash_offset. The stroke's alpha of 0.5 shows as the trailing 80.
constexpr const char* kStyleKeys =
    R"("fill_color":"#ff0000","stroke_color":"#0000ff80","stroke_width":2.0,"alpha":1.0,"dash_offset":0.0)";

Style sample_style() {
    Style s;
    s.fill_color = Color{1, 0, 0, 1};
    s.stroke_color = Color{0, 0, 1, 0.5f};
    s.stroke_width = 2;
    return s;
}

TEST(SceneJsonRecord, Rect) {
    Node n{0, Rect{box(1, 2, 30, 40), sample_style(), 4.5}};
    EXPECT_EQ(node_json(n), std::string(R"({"id":0,"kind":"rect",)") + kBoxKeys + "," + kStyleKeys +
                                R"(,"radius":4.5})");
}

// Covers what the shared fragments cannot hold: an own z level in the middle of the box keys, a
// gradient fill written as an object in place of the colour string, and a dash pair. The opaque
// stop has six hex digits and the transparent one eight, so stops follow the same alpha rule as
// plain colours.
TEST(SceneJsonRecord, EllipseWithDashAndOwnZLevel) {
    Ellipse e{box(1, 2, 30, 40), sample_style()};
    e.node_box.z_level = Inheritable<double>::own(3);
    e.style.dash = {{5, 2.5}};
    e.style.fill_color = LinearGradient{{{0, Color{1, 1, 1, 1}}, {1, Color{0, 0, 0, 0}}}, 90};
    Node n{7, e};
    EXPECT_EQ(node_json(n),
              R"({"id":7,"kind":"ellipse","x":1.0,"y":2.0,"width":30.0,"height":40.0,"z_level":3.0,)"
              R"("scale_x":1.0,"scale_y":1.0,"rotation":0.0,"pivot_x":0.0,"pivot_y":0.0,)"
              R"("fill_color":{"stops":[[0.0,"#ffffff"],[1.0,"#00000000"]],"angle":90.0},)"
              R"("stroke_color":"#0000ff80","stroke_width":2.0,"alpha":1.0,"dash":[5.0,2.5],"dash_offset":0.0})");
}

// A path has no box, so its z level follows the style keys instead of the height. Commands write
// kind before id, the reverse of nodes, and the close command has nothing but those two keys.
TEST(SceneJsonRecord, PathWithEveryCommand) {
    Path p;
    p.style = sample_style();
    p.z_level = Inheritable<double>::own(-1);
    p.crop_start = 0.25;
    // The cubic takes its end point first and then the two control points: 10, 10 becomes x and y,
    // 1, 2 becomes c1 and -3, -4 becomes c2.
    p.children = {PathMove{3, 0, 0}, PathLine{4, 10, 0},
                  PathCubic{5, 10, 10, 1, 2, -3, -4}, PathClose{6}};
    Node n{2, p};
    EXPECT_EQ(node_json(n), std::string(R"({"id":2,"kind":"path",)") + kStyleKeys +
                                R"(,"z_level":-1.0,"crop_start":0.25,"crop_end":1.0,"children":[)"
                                R"({"kind":"move","id":3,"x":0.0,"y":0.0},)"
                                R"({"kind":"line","id":4,"x":10.0,"y":0.0},)"
                                R"({"kind":"cubic","id":5,"x":10.0,"y":10.0,"c1_x":1.0,"c1_y":2.0,"c2_x":-3.0,"c2_y":-4.0},)"
                                R"({"kind":"close","id":6}]})");
}

// Children are written as an empty array instead of being left out, so a reader can rely on the
// key. The literals also pin the defaults: the full clip rectangle switched off, crop from 0 to 1
// and transparent colours.
TEST(SceneJsonRecord, EmptyGroupAndEmptyPath) {
    Group g;
    g.node_box = box(1, 2, 30, 40);
    g.camera.camera_zoom = 2;
    EXPECT_EQ(node_json(Node{1, g}), std::string(R"({"id":1,"kind":"group",)") + kBoxKeys +
                                         R"(,"alpha":1.0,"clip_x":0.0,"clip_y":0.0,"clip_w":1.0,"clip_h":1.0,)"
                                         R"("clip_enabled":false,"camera_zoom":2.0,"camera_x":0.0,"camera_y":0.0,)"
                                         R"("children":[]})");
    Path p;
    EXPECT_EQ(node_json(Node{2, p}), R"({"id":2,"kind":"path","fill_color":"#00000000","stroke_color":"#00000000",)"
                                     R"("stroke_width":0.0,"alpha":1.0,"dash_offset":0.0,"crop_start":0.0,)"
                                     R"("crop_end":1.0,"children":[]})");
}

// Looks for fragments and their order instead of one long literal, because only the nesting
// matters here.
TEST(SceneJsonRecord, GroupNestsNodes) {
    Group inner;
    inner.children.push_back(Node{3, Ellipse{}});
    Group outer;
    outer.clip_enabled = true;
    outer.children.push_back(Node{2, inner});
    outer.children.push_back(Node{4, Rect{}});
    const std::string json = node_json(Node{1, outer});
    EXPECT_NE(json.find(R"("clip_enabled":true)"), std::string::npos);
    // Children in order, each list closed where it ends.
    const size_t a = json.find(R"({"id":2,"kind":"group")");
    const size_t b = json.find(R"({"id":3,"kind":"ellipse")");
    // The leading brackets close the list and the object of group 2, so a match shows that rect 4
    // is a sibling of that group and not its child.
    const size_t c = json.find(R"(]},{"id":4,"kind":"rect")");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // After the last key of rect 4 come the closings of the rect, of the outer list and of the
    // outer group.
    EXPECT_TRUE(json.ends_with(R"("radius":0.0}]})"));
}

// Every value is marked as own, because only own values reach the output. The underline amount of
// 0 is deliberate: it is still written, so being own decides and not being non-zero.
TextStyle own_style() {
    TextStyle t;
    t.fill_color = Inheritable<Paint>::own(Color{0, 1, 0, 1});
    t.stroke_color = Inheritable<Color>::own(Color{0, 0, 0, 1});
    t.stroke_width = Inheritable<double>::own(1);
    t.alpha = Inheritable<double>::own(0.5);
    t.font_family = Inheritable<SharedText>::own(make_text("Serif"));
    t.font_size = Inheritable<double>::own(24);
    t.font_weight = Inheritable<double>::own(700);
    t.italic = Inheritable<bool>::own(true);
    t.underline = Inheritable<double>::own(0);
    t.strike = Inheritable<double>::own(1);
    return t;
}
constexpr const char* kOwnStyleKeys =
    R"("fill_color":"#00ff00","stroke_color":"#000000","stroke_width":1.0,"alpha":0.5,"font_family":"Serif",)"
    R"("font_size":24.0,"font_weight":700.0,"italic":true,"underline":0.0,"strike":1.0)";

// keep_aspect and text_align appear even at their defaults, while an unset wrap, language and
// theme leave no key. The span sits directly under the text without a line group and, with no own
// style, writes just kind, id and text.
TEST(SceneJsonRecord, TextWithInheritedStyleWritesAlignmentOnly) {
    Text t;
    t.node_box = box(1, 2, 30, 40);
    // Inherited values are carried but never written.
    t.text_style.font_size = Inheritable<double>::inherited(32);
    t.text_style.fill_color = Inheritable<Paint>::inherited(Color{1, 1, 1, 1});
    TextSpan span;
    span.id = 9;
    span.text = make_text("hi");
    t.children.push_back(span);
    EXPECT_EQ(node_json(Node{8, t}), std::string(R"({"id":8,"kind":"text",)") + kBoxKeys +
                                         R"(,"keep_aspect":true,"text_align":"left","children":[)"
                                         R"({"kind":"tspan","id":9,"text":"hi"}]})");
}

// Sets nearly every optional field at all three levels, text, line and span, to pin where each key
// goes relative to the others.
TEST(SceneJsonRecord, TextWithEverything) {
    Text t;
    t.node_box = box(1, 2, 30, 40);
    t.keep_aspect = false;
    t.wrap = 200;
    t.text_align = TextAlign::Justify;
    t.text_style = own_style();
    t.sh_language = make_text("rust");
    t.sh_theme = make_text("dark");
    // Fields of this record are written one by one: reveal, underline_color and strike_offset show
    // up, and the decoration values left unset give no keys.
    TextNodeUncommon u;
    u.reveal = 0.25;
    u.decorations.underline_color = Paint{Color{1, 0, 0, 1}};
    u.decorations.strike_offset = -2;
    t.uncommon = u;

    TextSpan span;
    span.id = 12;
    span.text = make_text("a\"b\n\x01\xc3\xa9");
    // These are single-precision values. 0.1f has to print as 0.1; widened to double first it
    // would print as 0.10000000149011612.
    span.override_offset = {{1.5f, 0.1f}};
    span.override_transform = AffineTransform{1, 0, 0, 1, 0.5f, -2};
    span.decorations.strike_width = 3;
    TextGroup line;
    line.id = 11;
    line.text_align = TextAlign::Center;
    // An own false is written as well, so the line can switch off the italic of the text around
    // it.
    line.text_style.italic = Inheritable<bool>::own(false);
    line.decorations.underline_width = 1;
    line.children.push_back(span);
    t.children.push_back(line);
    // A line without an alignment writes no text_align key, and without children it still writes
    // an empty list.
    t.children.push_back(TextGroup{13, {}, std::nullopt, {}, {}});

    EXPECT_EQ(node_json(Node{10, t}),
              std::string(R"({"id":10,"kind":"text",)") + kBoxKeys +
                  R"(,"keep_aspect":false,"wrap":200.0,"text_align":"justify",)" + kOwnStyleKeys +
                  R"(,"sh_language":"rust","sh_theme":"dark","reveal":0.25,"underline_color":"#ff0000",)"
                  R"("strike_offset":-2.0,"children":[)"
                  R"({"kind":"tline","id":11,"italic":false,"text_align":"center","underline_width":1.0,"children":[)"
                  R"({"kind":"tspan","id":12,"text":"a\"b\n\u0001)"
                  "\xc3\xa9"
                  R"(","override_offset":[1.5,0.1],"override_transform":{"a":1.0,"b":0.0,"c":0.0,"d":1.0,"e":0.5,"f":-2.0},)"
                  R"("strike_width":3.0}]},)"
                  R"({"kind":"tline","id":13,"children":[]}]})");
}

// A reveal of 1 or more is left out, smaller values including 0 are written, and NaN is written as
// null. A test for omission written as "not below 1" would wrongly drop the NaN row.
TEST(SceneJsonRecord, RevealTable) {
    struct Case {
        std::optional<double> reveal;  // absent: no uncommon record
        const char* want;              // the text after "text_align":"left"
    };
    const Case cases[] = {
        {std::nullopt, R"(,"children":[]})"},
        {1.0, R"(,"underline_color":"#ff0000","children":[]})"},
        {2.0, R"(,"underline_color":"#ff0000","children":[]})"},
        {0.25, R"(,"reveal":0.25,"underline_color":"#ff0000","children":[]})"},
        {0.0, R"(,"reveal":0.0,"underline_color":"#ff0000","children":[]})"},
        {kNaN, R"(,"reveal":null,"underline_color":"#ff0000","children":[]})"},
    };
    for (const Case& c : cases) {
        Text t;
        if (c.reveal) {
            TextNodeUncommon u;
            u.reveal = *c.reveal;
            // Shows that the rest of the uncommon record is still written when its reveal is left
            // out.
            u.decorations.underline_color = Paint{Color{1, 0, 0, 1}};
            t.uncommon = u;
        }
        const std::string json = node_json(Node{0, t});
        const std::string align = R"("text_align":"left")";
        // Everything up to the alignment is the same in all rows, so just the text after it is
        // compared.
        const std::string tail = json.substr(json.find(align) + align.size());
        EXPECT_EQ(tail, c.want) << (c.reveal ? *c.reveal : -1);
    }
}

TEST(SceneJsonRecord, ImageWithLayers) {
    Image im;
    im.node_box = box(1, 2, 30, 40);
    im.alpha = 0.5;
    im.path = make_text("img/a.ora");
    // The level is held on the layer and again in its box. An own level therefore appears twice,
    // after height and after alpha, whereas the inherited 5 of the next layer appears in neither
    // place.
    ImageLayer own{21, make_text("sky"), box(1, 2, 30, 40), 0.75, Inheritable<double>::own(2)};
    own.node_box.z_level = own.z_level;
    ImageLayer inherited{22, make_text("sea"), box(1, 2, 30, 40), 1, Inheritable<double>::inherited(5)};
    inherited.node_box.z_level = inherited.z_level;
    im.layers = {own, inherited};
    im.hidden_layers = {make_text("sun")};
    im.all_svg_layers = std::make_shared<const std::vector<SharedText>>(
        std::vector<SharedText>{make_text("sky"), make_text("sea"), make_text("sun")});

    EXPECT_EQ(node_json(Node{20, im}),
              std::string(R"({"id":20,"kind":"image",)") + kBoxKeys +
                  R"(,"alpha":0.5,"path":"img/a.ora","keep_aspect":true,"layers":[)"
                  R"({"id":21,"layer_name":"sky","x":1.0,"y":2.0,"width":30.0,"height":40.0,"z_level":2.0,)"
                  R"("scale_x":1.0,"scale_y":1.0,"rotation":0.0,"pivot_x":0.0,"pivot_y":0.0,"alpha":0.75,"z_level":2.0},)"
                  R"({"id":22,"layer_name":"sea",)" +
                  kBoxKeys +
                  R"(,"alpha":1.0}],"hidden_layers":["sun"],"all_svg_layers":["sky","sea","sun"]})");

    // An image that could not be loaded has no layer list at all.
    Image bare;
    // All three lists of a default image come out as empty arrays, never as null or a missing key.
    EXPECT_TRUE(node_json(Node{0, bare}).ends_with(R"("layers":[],"hidden_layers":[],"all_svg_layers":[]})"));
}

// JSON has no NaN, so the width becomes null. The id is the largest 64-bit value and must be
// printed as an integer: through a double it would turn into 18446744073709551616. 1e20 takes
// exponent form without a trailing .0.
TEST(SceneJsonRecord, EmptyGradientAndLargeValues) {
    Rect r;
    r.style.fill_color = LinearGradient{{}, 45};
    r.node_box.x = 3;
    r.node_box.width = kNaN;
    r.node_box.y = 1e20;
    const std::string json = node_json(Node{18446744073709551615u, r});
    EXPECT_TRUE(json.starts_with(R"({"id":18446744073709551615,"kind":"rect","x":3.0,"y":1e+20,"width":null,)"))
        << json;
    EXPECT_NE(json.find(R"("fill_color":{"stops":[],"angle":45.0})"), std::string::npos);
}

TEST(SceneJsonScene, SceneRecordAndItsParts) {
    Scene s;
    s.width = 1920;
    s.height = 1080;
    s.fill_color = {1, 1, 1, 1};
    s.camera = {1.5, 960, 540};
    s.children.push_back(Node{0, Rect{}});
    s.children.push_back(Node{1, Ellipse{}});
    const std::string json = to_json(s);
    EXPECT_TRUE(json.starts_with(
        R"({"width":1920.0,"height":1080.0,"fill_color":"#ffffff","camera_zoom":1.5,"camera_x":960.0,"camera_y":540.0,"children":[{"id":0,"kind":"rect",)"))
        << json;
    EXPECT_TRUE(json.ends_with("}]}"));

    // The batch renderer writes the scene keys itself and the children through the node list
    // writer; both roads give the same bytes.
    std::string manual = R"({"width":)";
    // Uses the same number writer as the scene code, since any other formatting could differ in
    // the decimals.
    base::write_json_number(manual, s.width);
    manual += R"(,"height":)";
    base::write_json_number(manual, s.height);
    // to_hex returns the colour without quotes, so the pieces around it supply them.
    manual += R"(,"fill_color":")" + color::to_hex(s.fill_color) + R"(","camera_zoom":)";
    base::write_json_number(manual, s.camera.camera_zoom);
    manual += R"(,"camera_x":)";
    base::write_json_number(manual, s.camera.camera_x);
    manual += R"(,"camera_y":)";
    base::write_json_number(manual, s.camera.camera_y);
    manual += R"(,"children":)";
    write_nodes_json(manual, s.children);
    manual += "}";
    EXPECT_EQ(manual, json);

    // The writer appends and must leave what the string already holds.
    std::string appended = "prefix";
    write_scene_json(appended, s);
    EXPECT_EQ(appended, "prefix" + json);

    EXPECT_EQ(to_json(Scene{}),
              R"({"width":0.0,"height":0.0,"fill_color":"#00000000","camera_zoom":1.0,"camera_x":0.0,"camera_y":0.0,"children":[]})");
    std::string empty_list;
    write_nodes_json(empty_list, {});
    EXPECT_EQ(empty_list, "[]");
}

TEST(SceneJsonScene, NullSharedTextsWriteEmpty) {
    // A producer that leaves a shared text unset gets an empty string, not a crash.
    Image im;
    // The default image also leaves its path unset, so this covers both a single field and a list
    // entry. The null entry keeps its place in the list as an empty string.
    im.hidden_layers = {nullptr};
    const std::string json = node_json(Node{0, im});
    EXPECT_NE(json.find(R"("path":"")"), std::string::npos);
    EXPECT_NE(json.find(R"("hidden_layers":[""])"), std::string::npos);
}

// --- deep trees ------------------------------------------------------------------------------

// Runs `fn` on a thread with a small stack, so that writing by recursion would overflow it.
template <class Fn>
void run_with_small_stack(Fn fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB over 10,000 levels leaves about 26 bytes for each level, less than one call frame of
    // a recursive writer would need.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // pthread_create takes a plain function pointer, so the lambda captures nothing and gets fn by
    // address. That address stays valid because the join below comes before this function returns.
    auto trampoline = [](void* p) -> void* {
        (*static_cast<Fn*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(SceneJsonDeep, TenThousandNestedGroups) {
    constexpr int depth = 10000;
    Node leaf{depth, Ellipse{}};
    // A copy, because leaf is needed again below for the expected text.
    Node root = leaf;
    for (int i = depth - 1; i >= 0; --i) {
        Group g;
        // Built from the inside out, with ids falling from 9999 to 0 towards the root. The move
        // matters: copying a node copies its whole subtree, which would be repeated at each of the
        // 10,000 levels.
        g.children.push_back(std::move(root));
        root = Node{static_cast<uint64_t>(i), std::move(g)};
    }
    Scene scene;
    scene.children.push_back(std::move(root));

    std::string json;
    // Just the writing runs on the small stack; the tree is built and destroyed on the test's own
    // thread.
    run_with_small_stack([&] { json = to_json(scene); });

    // Each group opens one object and one children array; the leaf closes them all.
    std::string group_head = node_json(Node{0, Group{}});
    group_head.resize(group_head.size() - 2);  // drop "]}"
    const std::string leaf_json = node_json(leaf);
    EXPECT_TRUE(json.starts_with(R"({"width":0.0,"height":0.0,"fill_color":"#00000000",)"
                                 R"("camera_zoom":1.0,"camera_x":0.0,"camera_y":0.0,"children":[)" +
                                 group_head));
    // The leaf is followed by one pair of closings for each of the 10,000 groups and one more pair
    // for the scene.
    const std::string tail = leaf_json + [&] {
        std::string closes;
        for (int i = 0; i < depth; ++i) closes += "]}";
        return closes + "]}";
    }();
    EXPECT_TRUE(json.ends_with(tail));
    EXPECT_NE(json.find(R"({"id":9999,"kind":"group")"), std::string::npos);
    // No string in this tree contains a bracket or brace, so equal counts mean that everything
    // opened was closed.
    EXPECT_EQ(std::count(json.begin(), json.end(), '['), std::count(json.begin(), json.end(), ']'));
    EXPECT_EQ(std::count(json.begin(), json.end(), '{'), std::count(json.begin(), json.end(), '}'));
}

// Lines nest through TextChild and not through Node, so they need a deep test of their own. The
// innermost line has id 10000 and holds the span with id 10001.
TEST(SceneJsonDeep, TenThousandNestedTextLines) {
    constexpr int depth = 10000;
    TextSpan span;
    span.id = depth + 1;
    span.text = make_text("x");
    TextChild child = span;
    for (int i = depth; i >= 1; --i) {
        TextGroup g;
        g.id = static_cast<uint64_t>(i);
        g.children.push_back(std::move(child));
        child = std::move(g);
    }
    Text t;
    t.children.push_back(std::move(child));
    Node root{0, std::move(t)};

    std::string json;
    run_with_small_stack([&] { write_node_json(json, root); });

    std::string closes;
    // One pair for each line plus one for the text node around them.
    for (int i = 0; i < depth + 1; ++i) closes += "]}";
    EXPECT_TRUE(json.ends_with(R"({"kind":"tline","id":10000,"children":[{"kind":"tspan","id":10001,"text":"x"})" +
                               closes));
}

}  // namespace
}  // namespace renderer_core::scene
