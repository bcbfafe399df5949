/*
 * Reads keyframe documents into animated numbers and checks what a lookup finds at a frame, how
 * the keyframe map is built and that a copy stands alone. Documents go through the same number
 * reader as other values, and the results are turned into text, so one string comparison covers
 * the value, the entry it was found at and the next entry.
 */
#include "engine/avalue/animated_value.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/values/debug.h"
#include "engine/values/read.h"

namespace engine::avalue {
namespace {

using values::Expr;

// The document has to read as a keyframes object: std::get throws if the expression holds another
// form, such as a plain constant.
AnimatedValue<double> keyframes(std::string_view doc) {
    json::Reader r(doc);
    auto e = values::read_number(r);
    EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.error().message);
    return std::get<AnimatedValue<double>>(std::move(e).value().form);
}

// A readable summary of a lookup: "left=<value or none> at=<left entry frame or -> right=<frame or ->".
std::string describe(const KeyframePosition<double>& p) {
    // The value and the entry are printed apart because they can come from different keyframes.
    // With [0, 0], [10], [20, 100] at frame 15 the entry is the hold at 10, while the value 0.0
    // comes from frame 0.
    std::string out = "left=";
    out += p.left ? values::debug_string(*p.left) : "none";
    out += " at=" + (p.left_entry ? std::to_string(p.left_entry->frame.value) : std::string("-"));
    out += " right=" + (p.right ? std::to_string(p.right->frame.value) : std::string("-"));
    return out;
}

struct Row {
    std::string_view doc;
    uint32_t frame;
    std::string_view expected;
};

TEST(KeyframeLookup, FindsTheEntriesAroundAFrame) {
    const Row rows[] = {
        // Before the first keyframe its value applies; after the last, the last holds.
        {R"({"k": [[5, 1], [10, 2]]})", 0, "left=Const(1.0) at=- right=5"},
        {R"({"k": [[5, 1], [10, 2]]})", 5, "left=Const(1.0) at=5 right=10"},
        {R"({"k": [[5, 1], [10, 2]]})", 7, "left=Const(1.0) at=5 right=10"},
        {R"({"k": [[5, 1], [10, 2]]})", 10, "left=Const(2.0) at=10 right=-"},
        {R"({"k": [[5, 1], [10, 2]]})", 4294967295, "left=Const(2.0) at=10 right=-"},
        // A hold keeps its own frame and shows the keyframe before it, across several holds.
        {R"({"k": [[0, 0], [10], [20, 100, "linear"]]})", 15, "left=Const(0.0) at=10 right=20"},
        {R"({"k": [[0, 0], [10], [12], [20, 100]]})", 12, "left=Const(0.0) at=12 right=20"},
        {R"({"k": [[0, 0], [10, 100, "linear"], [20]]})", 30, "left=Const(100.0) at=20 right=-"},
        // No usable first value: the value is absent, never a missing entry dereferenced.
        {R"({"k": []})", 0, "left=none at=- right=-"},
        {R"({"k": [[5]]})", 0, "left=none at=- right=5"},
        {R"({"k": [[5]]})", 5, "left=none at=5 right=-"},
        {R"({"k": [[5]]})", 9, "left=none at=5 right=-"},
        {R"({"k": [[0], [10, 3]]})", 4, "left=none at=0 right=10"},
        {R"({"k": [[0], [10, 3]]})", 10, "left=Const(3.0) at=10 right=-"},
    };
    for (const Row& row : rows) {
        const AnimatedValue<double> av = keyframes(row.doc);
        EXPECT_EQ(describe(av.lookup(FrameId{row.frame})), row.expected) << row.doc << " at frame " << row.frame;
    }
}

TEST(KeyframeMap, LaterTuplesReplaceEarlierOnesAndFramesAreSorted) {
    // Six tuples leave three entries: frame 0 takes 2 and then 4, frame 20 takes 1, a hold and
    // then 5, and frame 10 keeps its 3. The hold in between leaves no trace, and entries given no
    // transition show Step.
    const AnimatedValue<double> av = keyframes(R"({"k": [[20, 1], [0, 2], [20], [10, 3, "in"], [0, 4], [20, 5]]})");
    ASSERT_EQ(av.values.size(), 3u);
    EXPECT_EQ(values::debug_string(Expr<double>{av}),
              "AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame { value: Const(4.0), tr: Step }, FrameId(10): "
              "KeyFrame { value: Const(3.0), tr: In }, FrameId(20): KeyFrame { value: Const(5.0), tr: Step }} })");
}

TEST(KeyframeMap, CopiesAreDeepAndIndependent) {
    AnimatedValue<double> original = keyframes(R"({"k": [[0, ["+", 1, 2]], [5, 3]]})");
    // The text is taken before the map is cleared, so a copy that shared entries with the original
    // would no longer match it. Frame 0 holds an expression to cover more than plain numbers.
    const std::string before = values::debug_string(Expr<double>{original});
    AnimatedValue<double> copy = original;
    original.values.clear();
    EXPECT_EQ(values::debug_string(Expr<double>{copy}), before);
}

}  // namespace
}  // namespace engine::avalue
