/*
 * Checks that collecting the string constants of text expressions reaches into nested keyframes,
 * skips frames without a value and keeps one entry per distinct content. The collected helper
 * feeds several documents into one set, so duplicates across documents merge too.
 */
#include "engine/values/collect_strings.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/values/read.h"

namespace engine::values {
namespace {

std::vector<std::string> collected(std::initializer_list<std::string_view> docs) {
    TextSet set;
    for (std::string_view doc : docs) {
        json::Reader r(doc);
        auto e = read_text(r);
        EXPECT_TRUE(e.ok()) << doc;
        if (e.ok()) collect_strings(*e, set);
    }
    std::vector<std::string> out;
    for (const Text& t : set) out.push_back(*t);
    // Sorting makes the comparison independent of the set's iteration order.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CollectStrings, GathersConstantsOfKeyframesOnce) {
    EXPECT_EQ(collected({R"({"k": [[0, "a.png"], [5], [10, "b.png"], [20, "a.png"]]})"}),
              (std::vector<std::string>{"a.png", "b.png"}));
    // "c.png" sits in a keyframes object that is itself the value of a keyframe.
    EXPECT_EQ(collected({R"("a.png")", R"({"k": [[0, {"k": [[3, "c.png"], [4]]}]]})", R"("a.png")"}),
              (std::vector<std::string>{"a.png", "c.png"}));
    EXPECT_EQ(collected({R"({"k": []})", R"({"k": [[1]]})"}), std::vector<std::string>{});
}

TEST(CollectStrings, KeepsTheFirstSharedString) {
    TextSet set;
    const Text first = renderer_core::scene::make_text("x.png");
    collect_strings(Expr<Text>{Const<Text>{first}}, set);
    collect_strings(Expr<Text>{Const<Text>{renderer_core::scene::make_text("x.png")}}, set);
    ASSERT_EQ(set.size(), 1u);
    // The entry must be the first string object; the later equal one is dropped.
    EXPECT_EQ(*set.begin(), first);
}

}  // namespace
}  // namespace engine::values
