/*
 * Values here nest from the inside out: a box and a style make a rectangle node, nodes are moved
 * into a group or a scene, and the scene goes to the renderer. Expected colours come from premul,
 * because a Pixmap is read back as premultiplied pixels, and pixel_near compares the two. The
 * builders share no state, so they can be called in any order.
 */
#pragma once
// Small builders for scene trees in renderer tests.

#include <gtest/gtest.h>

#include <cstdlib>

#include "renderer_core/scene/scene.h"
#include "renderer_raster/render/pixmap.h"

namespace renderer_raster::test {

namespace scene = renderer_core::scene;
using render::Pixmap;
using render::PremulRgba;
using scene::Color;

// Channels are floats from 0 to 1 and not premultiplied; kNone has alpha 0.
inline constexpr Color kRed{1, 0, 0, 1};
inline constexpr Color kGreen{0, 1, 0, 1};
inline constexpr Color kBlue{0, 0, 1, 1};
inline constexpr Color kWhite{1, 1, 1, 1};
inline constexpr Color kNone{0, 0, 0, 0};

// A scene whose camera shows it one to one (camera at its centre, zoom 1).
inline scene::Scene make_scene(double w, double h, Color background = kWhite, std::vector<scene::Node> children = {}) {
    scene::Scene s;
    s.width = w;
    s.height = h;
    s.fill_color = background;
    s.camera = {1, w / 2, h / 2};
    s.children = std::move(children);
    return s;
}

inline scene::NodeBox box(double x, double y, double w, double h, double z = 0) {
    scene::NodeBox b;
    b.x = x;
    b.y = y;
    b.width = w;
    b.height = h;
    // Unnamed fields, such as rotation and pivot, keep the defaults of NodeBox.
    b.z_level.value = z;
    return b;
}

inline scene::Style fill_style(Color fill) {
    scene::Style s;
    s.fill_color = fill;
    return s;
}

inline scene::Node rect_node(scene::NodeBox b, scene::Style style, double radius = 0) {
    return scene::Node{0, scene::Rect{b, std::move(style), radius}};
}
inline scene::Node rect_node(double x, double y, double w, double h, Color fill, double z = 0) {
    return rect_node(box(x, y, w, h, z), fill_style(fill));
}

// Takes the children by value and moves them in, so a caller should pass its vector with std::move
// to avoid copying the tree.
inline scene::Node group_node(scene::NodeBox b, std::vector<scene::Node> children) {
    scene::Group g;
    g.node_box = b;
    // A camera at the box centre with zoom 1 shows the children in box coordinates.
    g.camera = {1, b.width / 2, b.height / 2};
    g.children = std::move(children);
    return scene::Node{0, std::move(g)};
}

// The reference points into n and lives no longer than it; std::get throws std::bad_variant_access
// if n holds another kind of content.
inline scene::Group& as_group(scene::Node& n) { return std::get<scene::Group>(n.content); }

// The premultiplied pixel an opaque colour gives, or that colour at a given alpha.
inline PremulRgba premul(Color c) {
    // Adding 0.5 before truncation rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. Inputs must lie
    // in 0 to 1 to fit a uint8_t.
    auto q = [](float v) { return uint8_t(v * 255.0f + 0.5f); };
    return {q(c.r * c.a), q(c.g * c.a), q(c.b * c.a), q(c.a)};
}

inline ::testing::AssertionResult pixel_near(const Pixmap& pm, uint32_t x, uint32_t y, PremulRgba want, int tol = 1) {
    // Checked before the pixel is read, so a wrong coordinate fails the test with a message.
    if (x >= pm.width() || y >= pm.height()) {
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") outside " << pm.width() << "x" << pm.height();
    }
    PremulRgba got = pm.pixel(x, y);
    // A difference equal to tol still passes: with tol 1, 127 matches 128 but 126 does not.
    auto off = [&](uint8_t a, uint8_t b) { return std::abs(int(a) - int(b)) > tol; };
    if (off(got.r, want.r) || off(got.g, want.g) || off(got.b, want.b) || off(got.a, want.a)) {
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is (" << int(got.r) << ", " << int(got.g) << ", " << int(got.b)
               << ", " << int(got.a) << "), want (" << int(want.r) << ", " << int(want.g) << ", " << int(want.b) << ", "
               << int(want.a) << ") ±" << tol;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace renderer_raster::test
