/*
 * Checks which parts of a node a copy duplicates and which it shares, and which z level a node
 * reports for stacking.
 */
#include "renderer_core/scene/scene.h"

#include <gtest/gtest.h>

namespace renderer_core::scene {
namespace {

TEST(SceneCopy, DeepCopiesOwnedPartsAndSharesTexts) {
    Text t;
    t.text_style.fill_color = Inheritable<Paint>::own(LinearGradient{{{0, Color{1, 0, 0, 1}}}, 0});
    t.text_style.font_family = Inheritable<SharedText>::own(make_text("Serif"));
    TextNodeUncommon u;
    u.decorations.underline_color = Paint{LinearGradient{{{0, Color{0, 1, 0, 1}}}, 90}};
    t.uncommon = u;
    TextSpan span;
    span.text = make_text("hello");
    t.children.push_back(span);
    const Node original{1, t};

    Node copy = original;
    auto& ct = std::get<Text>(copy.content);
    // Both edits go to the copy. The original must still show offset 0 and one stop, which would
    // fail if either gradient were shared.
    std::get<LinearGradient>(ct.text_style.fill_color.value).stops[0].offset = 0.5;
    std::get<LinearGradient>(*ct.uncommon->decorations.underline_color).stops.clear();

    const auto& ot = std::get<Text>(original.content);
    EXPECT_EQ(std::get<LinearGradient>(ot.text_style.fill_color.value).stops[0].offset, 0);
    EXPECT_EQ(std::get<LinearGradient>(*ot.uncommon->decorations.underline_color).stops.size(), 1u);
    // The uncommon record sits behind a pointer, so the copy needs a record of its own and not
    // just a copied pointer.
    EXPECT_NE(ot.uncommon.get(), ct.uncommon.get());
    // Texts are shared, not duplicated.
    EXPECT_EQ(ot.text_style.font_family.value.get(), ct.text_style.font_family.value.get());
    EXPECT_EQ(std::get<TextSpan>(ot.children[0]).text.get(), std::get<TextSpan>(ct.children[0]).text.get());
}

// The value counts whether it is inherited or own, unlike in the JSON. A path keeps its level
// outside any box, and node_box returns null for it, so callers have to check.
TEST(SceneNode, StackingKey) {
    Rect r;
    r.node_box.z_level = Inheritable<double>::inherited(4);
    Path p;
    p.z_level = Inheritable<double>::own(-2);
    EXPECT_EQ(z_level_value(Node{0, r}), 4);
    EXPECT_EQ(z_level_value(Node{1, p}), -2);
    EXPECT_EQ(node_box(Node{1, p}.content), nullptr);
}

}  // namespace
}  // namespace renderer_core::scene
