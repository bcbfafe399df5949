/*
 * Runs one table of JSON texts through rewrite_image_strings with a fixed key-to-path map and
 * compares the whole output byte for byte. A string is replaced when its decoded text equals a
 * key, whether it is a value or a member name, and the path put in its place is escaped again.
 * Text outside the matched strings, damaged strings included, has to come back unchanged.
 */
#include "player/open/image_rewrite.h"

#include <gtest/gtest.h>

namespace player::open {
namespace {

TEST(ImageRewrite, FindsEverySpellingOfAKeyAndOnlyWholeStrings) {
    const std::map<std::string, std::string, std::less<>> paths = {
        {"img/bild_\u00fc.png", "/x/images/0.png"},
        {"a.png", "/x/images/1.png"},
        {"q\"uote", "/x/images/2.png"},
        // A key that is another key's path: each string is rewritten once, whatever the order.
        {"/x/images/1.png", "/x/images/3.png"},
        {"odd", "/t\"mp\\dir/images/4.png"},
    };
    struct Case {
        const char* name;
        std::string text, expected;
    } cases[] = {
        {"raw UTF-8", R"({"file":"img/bild_ü.png"})", R"({"file":"/x/images/0.png"})"},
        {"\\u escape, as Python's json.dumps writes it", R"({"file":"img/bild_\u00fc.png"})",
         R"({"file":"/x/images/0.png"})"},
        {"upper-case hex and an escaped slash", R"({"file":"img\/bild_\u00FC.png"})",
         R"({"file":"/x/images/0.png"})"},
        {"every character escaped", R"(["\u0061\u002e\u0070\u006e\u0067"])", R"(["/x/images/1.png"])"},
        {"an escaped quote inside the key", R"(["q\"uote"])", R"(["/x/images/2.png"])"},
        {"member names too", R"({"a.png":1})", R"({"/x/images/1.png":1})"},
        {"rewritten once", R"(["a.png","/x/images/1.png"])", R"(["/x/images/1.png","/x/images/3.png"])"},
        {"the path is escaped as JSON", R"(["odd"])", R"(["/t\"mp\\dir/images/4.png"])"},
        {"a key inside a longer string stays", R"(["xa.png","a.png ","x\"a.png"])",
         R"(["xa.png","a.png ","x\"a.png"])"},
        {"an escaped backslash before the closing quote", R"(["a\\","a.png"])", R"(["a\\","/x/images/1.png"])"},
        {"white space and numbers untouched", "{ \"n\" : 1.50e0 ,\n\"f\":\t\"a.png\" }",
         "{ \"n\" : 1.50e0 ,\n\"f\":\t\"/x/images/1.png\" }"},
        {"a bad escape names nothing", R"(["a\x.png","a.png"])", R"(["a\x.png","/x/images/1.png"])"},
        {"an unterminated string is left to the parser", R"(["a.png","a.png)", R"(["/x/images/1.png","a.png)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewrite_image_strings(c.text, paths), c.expected);
    }
    // With no keys at all the text comes back as it was.
    EXPECT_EQ(rewrite_image_strings(R"(["a.png"])", {}), R"(["a.png"])");
}

}  // namespace
}  // namespace player::open
