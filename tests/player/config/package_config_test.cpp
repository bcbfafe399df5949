/*
 * Checks the package manifest's JSON in both directions: the exact text written, the forms
 * accepted on reading, and the exact message for each rejected input. Written text is read back
 * and compared with the original, so writer and reader must change together. Error texts are
 * compared whole, including line and column.
 */
#include "player/config/package_config.h"

#include <gtest/gtest.h>

namespace player::config {
namespace {

// Quotes, backslashes and line breaks in image names are escaped, while é stays as plain UTF-8. A
// default config still writes its three fields, because the reader accepts none of them missing.
TEST(PackageConfig, WritesCompactJsonInKeyOrder) {
    PackageConfig c;
    c.scenes = {"scenes/s0.json", "scenes/s1.json"};
    c.fps = 0;
    c.image_map = {{"a \"q\"\\\n.png", "images/0.png"}, {"b/é.jpg", "images/1.jpg"}};
    const std::string text = write_package_config(c);
    EXPECT_EQ(text,
              R"({"scenes":["scenes/s0.json","scenes/s1.json"],"fps":0,"image_map":{"a \"q\"\\\n.png":"images/0.png","b/é.jpg":"images/1.jpg"}})");
    auto back = read_package_config(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, c);
    EXPECT_EQ(write_package_config(PackageConfig{}), R"({"scenes":[],"fps":0,"image_map":{}})");
}

// The array form goes by position: scenes, fps, image map. Unknown fields are skipped with their
// contents, so the `fps` nested in `extra` does not count. A repeated key inside `image_map` takes
// the last value, unlike a repeated field of the object itself, which is an error.
TEST(PackageConfig, ReadsObjectAndArrayForms) {
    const PackageConfig expected{{"x.json"}, 30, {{"a.png", "images/0.png"}}};
    for (const char* text : {
             R"({"fps": 30, "image_map": {"a.png": "images/0.png"}, "extra": [1, {"fps": 2}], "scenes": ["x.json"]})",
             R"([["x.json"], 30, {"a.png": "images/0.png"}])",
             R"({"scenes":["x.json"],"fps":30,"image_map":{"a.png":"images/9.png","a.png":"images/0.png"}})",
         }) {
        auto c = read_package_config(text);
        ASSERT_TRUE(c.ok()) << text << ": " << c.error().message;
        EXPECT_EQ(*c, expected) << text;
    }
}

TEST(PackageConfig, Errors) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A missing field is reported at the closing brace, column 27 in the first row. A bad number
    // is reported at its last character: 4294967296, one more than u32 holds, starts at column 23
    // and ends at 32.
    const Case cases[] = {
        {R"({"fps": 1, "image_map": {}})", "missing field `scenes` at line 1 column 27"},
        {R"({"scenes": [], "image_map": {}})", "missing field `fps` at line 1 column 31"},
        {R"({"scenes": [], "fps": 1})", "missing field `image_map` at line 1 column 24"},
        {R"({"scenes": [], "fps": 1, "fps": 2, "image_map": {}})", "duplicate field `fps` at line 1 column 31"},
        {R"([[], 1])", "invalid length 2, expected struct PackageConfig with 3 elements at line 1 column 7"},
        {R"([[], 1, {}, 4])", "trailing characters at line 1 column 13"},
        {R"("scenes")", "invalid type: string \"scenes\", expected struct PackageConfig at line 1 column 8"},
        {R"(7)", "invalid type: integer `7`, expected struct PackageConfig at line 1 column 1"},
        {R"({"scenes": [], "fps": -1, "image_map": {}})", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
        {R"({"scenes": [], "fps": 4294967296, "image_map": {}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
        {R"({"scenes": [], "fps": 1.5, "image_map": {}})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 25"},
        {R"({"scenes": [3], "fps": 1, "image_map": {}})",
         "invalid type: integer `3`, expected a string at line 1 column 13"},
        {R"({"scenes": [], "fps": 1, "image_map": []})",
         "invalid type: sequence, expected a map at line 1 column 39"},
        {R"({"scenes": [], "fps": 1, "image_map": {}} x)", "trailing characters at line 1 column 43"},
    };
    for (const auto& c : cases) {
        auto r = read_package_config(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
}

}  // namespace
}  // namespace player::config
