#pragma once
// One evaluated frame: plain data produced by the engine and consumed by the renderers and
// the scene-tree JSON writer. Texts and the SVG layer list are shared and immutable, so trees
// built on different threads can be copied and dropped independently.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "renderer_core/color/color.h"
#include "renderer_core/transform/affine_transform.h"

namespace renderer_core::scene {

using color::Color;
using transform::AffineTransform;

// Immutable text shared by reference count.
using SharedText = std::shared_ptr<const std::string>;
inline SharedText make_text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// An optional value held on the heap and deep-copied with its owner (keeps rare records
// out of the hot node size).
template <class T>
class CopyBox {
public:
    CopyBox() = default;
    CopyBox(T v) : p_(std::make_unique<T>(std::move(v))) {}
    CopyBox(const CopyBox& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    CopyBox(CopyBox&&) noexcept = default;
    CopyBox& operator=(const CopyBox& o) { p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr; return *this; }
    CopyBox& operator=(CopyBox&&) noexcept = default;

    explicit operator bool() const { return p_ != nullptr; }
    const T* get() const { return p_.get(); }
    T* get() { return p_.get(); }
    const T& operator*() const { return *p_; }
    const T* operator->() const { return p_.get(); }
    T* operator->() { return p_.get(); }

private:
    std::unique_ptr<T> p_;
};

// A value and whether this element set it itself (Value) or took it over (Inherited).
// Consumers read `value` either way; only the JSON writer tells the states apart.
template <class T>
struct Inheritable {
    enum class State : uint8_t { Value, Inherited };
    State state = State::Inherited;
    T value{};

    static Inheritable own(T v) { return {State::Value, std::move(v)}; }
    static Inheritable inherited(T v) { return {State::Inherited, std::move(v)}; }
    bool is_own() const { return state == State::Value; }
};

struct GradientStop {
    double offset = 0;
    Color color;
    bool operator==(const GradientStop&) const = default;
};
struct LinearGradient {
    std::vector<GradientStop> stops;  // in the order given
    double angle = 0;                 // degrees
    bool operator==(const LinearGradient&) const = default;
};
// Solid colour or linear gradient.
using Paint = std::variant<Color, LinearGradient>;

enum class TextAlign : uint8_t { Left, Center, Right, Justify };

struct Camera {
    double camera_zoom = 1;
    double camera_x = 0;
    double camera_y = 0;
};

struct NodeBox {
    double x = 0, y = 0;
    double width = 0, height = 0;
    Inheritable<double> z_level;
    double scale_x = 1, scale_y = 1;
    double rotation = 0;  // degrees
    double pivot_x = 0, pivot_y = 0;
};

struct Style {
    Paint fill_color = Color{};
    Color stroke_color;
    double stroke_width = 0;
    double alpha = 1;
    std::optional<std::pair<double, double>> dash;  // (drawn, skipped); absent = solid
    double dash_offset = 0;
};

struct TextStyle {
    Inheritable<Paint> fill_color;
    Inheritable<Color> stroke_color;
    Inheritable<double> stroke_width;
    Inheritable<double> alpha;
    Inheritable<SharedText> font_family;
    Inheritable<double> font_size;
    Inheritable<double> font_weight;
    Inheritable<bool> italic;
    Inheritable<double> underline;
    Inheritable<double> strike;
};

// Decoration overrides shared by text nodes, lines and spans.
struct DecorationOverrides {
    std::optional<Paint> underline_color;
    std::optional<double> underline_width;
    std::optional<double> underline_offset;
    std::optional<Paint> strike_color;
    std::optional<double> strike_width;
    std::optional<double> strike_offset;
};

// The rarely set part of a text node; absent behaves as reveal 1 and no overrides.
struct TextNodeUncommon {
    double reveal = 1;
    DecorationOverrides decorations;
};

struct TextGroup;
struct TextSpan {
    uint64_t id = 0;
    SharedText text;
    TextStyle text_style;
    std::optional<std::pair<float, float>> override_offset;
    std::optional<AffineTransform> override_transform;
    DecorationOverrides decorations;
};

// A text line ("tline") or span ("tspan").
using TextChild = std::variant<TextGroup, TextSpan>;

struct TextGroup {
    uint64_t id = 0;
    TextStyle text_style;
    std::optional<TextAlign> text_align;  // absent: follows the text node
    DecorationOverrides decorations;
    std::vector<TextChild> children;
};

struct PathMove {
    uint64_t id = 0;
    double x = 0, y = 0;
};
struct PathLine {
    uint64_t id = 0;
    double x = 0, y = 0;
};
// (c1_x, c1_y) relative to the segment's start; (c2_x, c2_y) relative to its end (x, y).
struct PathCubic {
    uint64_t id = 0;
    double x = 0, y = 0, c1_x = 0, c1_y = 0, c2_x = 0, c2_y = 0;
};
struct PathClose {
    uint64_t id = 0;
};
using PathCommand = std::variant<PathMove, PathLine, PathCubic, PathClose>;

struct ImageLayer {
    uint64_t id = 0;
    SharedText layer_name;
    NodeBox node_box;
    double alpha = 1;
    Inheritable<double> z_level;
};

struct Node;

struct Group {
    NodeBox node_box;
    double alpha = 1;
    double clip_x = 0, clip_y = 0, clip_w = 1, clip_h = 1;
    bool clip_enabled = false;
    Camera camera;
    std::vector<Node> children;
};
struct Rect {
    NodeBox node_box;
    Style style;
    double radius = 0;
};
struct Ellipse {
    NodeBox node_box;
    Style style;
};
struct Path {
    Style style;
    Inheritable<double> z_level;
    double crop_start = 0, crop_end = 1;
    std::vector<PathCommand> children;
};
struct Text {
    NodeBox node_box;
    bool keep_aspect = true;
    std::optional<double> wrap;
    TextAlign text_align = TextAlign::Left;
    TextStyle text_style;
    std::optional<SharedText> sh_language;
    std::optional<SharedText> sh_theme;
    CopyBox<TextNodeUncommon> uncommon;  // absent: reveal 1, no overrides
    std::vector<TextChild> children;
};
struct Image {
    NodeBox node_box;
    double alpha = 1;
    SharedText path;
    bool keep_aspect = true;
    std::vector<ImageLayer> layers;
    std::vector<SharedText> hidden_layers;
    std::shared_ptr<const std::vector<SharedText>> all_svg_layers;
};

using NodeContent = std::variant<Group, Rect, Ellipse, Path, Text, Image>;

struct Node {
    uint64_t id = 0;
    NodeContent content;
};

struct Scene {
    double width = 0, height = 0;
    Color fill_color;
    Camera camera;
    std::vector<Node> children;
};

// The node box of a box-shaped node; nullptr for a path.
const NodeBox* node_box(const NodeContent& c);
// The carried stacking key of a node (box z_level, or the path's own).
double z_level_value(const Node& n);

}  // namespace renderer_core::scene
