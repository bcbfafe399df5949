/*
 * Checks how image names in a document become package entries: which names are found, which count
 * as the same file, and what the entry is called. Names are compared as text, without asking the
 * file system.
 */
#include "player/create/image_sources.h"

#include <gtest/gtest.h>

#include <set>

#include "player/package_support.h"

namespace player::create {
namespace {

TEST(ImageSources, ExtensionTable) {
    struct Case {
        const char* source;
        const char* entry;
    };
    // The extension follows the last dot of the final path component, whose leading dot does not
    // count: ".PNG" has none. "..." splits at its third dot into ".." and an empty extension,
    // giving "images/7.". A trailing "/" or "/." is ignored.
    const Case cases[] = {
        {"photo.png", "images/7.png"},     {"dir/Photo.PNG", "images/7.PNG"}, {".PNG", "images/7"},
        {"a/.hidden", "images/7"},         {"x.", "images/7."},               {"..", "images/7"},
        {"a/..", "images/7"},              {"", "images/7"},                  {"a.tar.gz", "images/7.gz"},
        {"noext", "images/7"},             {"dir.d/noext", "images/7"},       {"/abs/pic.jpeg", "images/7.jpeg"},
        {"a/b.png/", "images/7.png"},      {"a/b.png/.", "images/7.png"},     {"...", "images/7."},
        {"ü/bild.größe", "images/7.größe"},
    };
    for (const auto& c : cases) EXPECT_EQ(image_entry_name(7, c.source), c.entry) << '"' << c.source << '"';
}

TEST(ImageSources, SameFileKey) {
    // Equal keys: the same file.
    for (const auto& group : std::vector<std::vector<const char*>>{
             {"a/b.png", "a//b.png", "./a/b.png", "a/./b.png", "././a///b.png", "a/b.png/"},
             {"/x/y.png", "//x/y.png", "/x/./y.png"},
         }) {
        for (const char* s : group) EXPECT_EQ(same_file_key(s), same_file_key(group[0])) << s;
    }
    // Different keys: ".." is not resolved; a relative and an absolute path differ.
    const std::set<std::string> distinct = {same_file_key("a/b.png"), same_file_key("a/c/../b.png"),
                                            same_file_key("/a/b.png"), same_file_key("b.png")};
    // The set drops equal keys, so four elements mean that no two agree.
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_EQ(resolved_path("a/b.png"), "./a/b.png");
    EXPECT_EQ(resolved_path("/a/b.png"), "/a/b.png");
    EXPECT_EQ(resolved_path(""), "./");
}

TEST(ImageSources, ImageNodesOnlyEveryKeyframe) {
    // The text node is inserted right after `"nodes":[`, which is nine characters long, and ends
    // with a comma because the image nodes follow.
    std::string doc = testing::image_document(
        {R"("a.png")", R"({"k": [[0, "b.png"], [1, "c.png"], [2, "a.png"]]})", R"("a.png")"});
    // A text node whose text looks like a file name contributes nothing.
    doc.insert(doc.find(R"("nodes":[)") + 9, R"({"kind":"text","text":"d.png"},)");
    auto def = engine::document::AnimationDef::from_json(doc);
    ASSERT_TRUE(def.ok()) << def.error().message;
    // Collecting into a set leaves order and repeats unchecked: a.png is used by three nodes but
    // expected once.
    std::set<std::string> found;
    for (const auto& t : image_sources(**def)) found.insert(*t);
    EXPECT_EQ(found, (std::set<std::string>{"a.png", "b.png", "c.png"}));
}

}  // namespace
}  // namespace player::create
