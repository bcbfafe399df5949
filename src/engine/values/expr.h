#pragma once
// Attribute values: every animatable attribute is an expression that yields a value for any
// frame: a constant, an operator call (numbers and paints only) or a keyframed value.
//
// The five value types and their call payloads:
//   double        FloatCall   (15 operators)
//   bool          none
//   Color         none
//   Paint         PaintCall   (the gradient)
//   Text          none        (a shared immutable string)
//
// Expression trees are built once by the readers (values/read.h) and never modified; a loaded
// document is read by many threads at once.

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/avalue/animated_value.h"
#include "engine/basictypes/ids.h"
#include "renderer_core/color/color.h"
#include "renderer_core/scene/scene.h"

namespace engine::values {

using basictypes::NodeId;
using Color = renderer_core::color::Color;
using GradientStop = renderer_core::scene::GradientStop;
using LinearGradient = renderer_core::scene::LinearGradient;
// A solid colour or a linear gradient; the scene's own paint, so evaluation needs no conversion.
using Paint = renderer_core::scene::Paint;
// Immutable text shared by reference count; copies share the characters.
using Text = renderer_core::scene::SharedText;

// An owning pointer that is never null and copies its target: keeps call operands out of
// line, so that a number expression stays small however deep its operands nest.
template <class T>
class Box {
public:
    explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
    // Builds the target in place from its fields.
    template <class... A>
    explicit Box(std::in_place_t, A&&... fields) : p_(new T{std::forward<A>(fields)...}) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;

    const T& operator*() const { return *p_; }
    const T* operator->() const { return p_.get(); }
    T* operator->() { return p_.get(); }

private:
    std::unique_ptr<T> p_;
};

struct FloatParamsPair;
struct CallParamsMap;
struct CallParamsPathPoint;

// The number operators, in declaration order, with their document names.
struct MapX { Box<CallParamsMap> params; };          // "map_x"
struct MapY { Box<CallParamsMap> params; };          // "map_y"
struct Add { Box<FloatParamsPair> params; };         // "+"
struct Sub { Box<FloatParamsPair> params; };         // "-"
struct Mul { Box<FloatParamsPair> params; };         // "*"
struct Div { Box<FloatParamsPair> params; };         // "/"
struct Norm { Box<FloatParamsPair> params; };        // "norm"
struct Max { Box<FloatParamsPair> params; };         // "max"
struct AutoWidth { NodeId node; };                   // "auto_w"
struct AutoHeight { NodeId node; };                  // "auto_h"
struct AutoX { NodeId node; };                       // "auto_x"
struct AutoY { NodeId node; };                       // "auto_y"
struct PathLength { NodeId node; };                  // "path_len"
struct PathX { Box<CallParamsPathPoint> params; };   // "path_x"
struct PathY { Box<CallParamsPathPoint> params; };   // "path_y"

struct FloatCall {
    using Op = std::variant<MapX, MapY, Add, Sub, Mul, Div, Norm, Max, AutoWidth, AutoHeight, AutoX, AutoY,
                            PathLength, PathX, PathY>;
    Op op;
};

// "gradient": constant stops (document order, neither sorted nor checked) and angle in degrees.
struct Gradient { Box<LinearGradient> params; };

struct PaintCall {
    using Op = std::variant<Gradient>;
    Op op;
};

// The call payload of booleans, colours and texts: they have no operators, so their
// expressions have no call form at all and this type is never built.
struct NoCall {};

template <class T>
struct Const {
    T value;
};

template <class T>
struct CallType {
    using type = NoCall;
};
template <>
struct CallType<double> {
    using type = FloatCall;
};
template <>
struct CallType<Paint> {
    using type = PaintCall;
};
template <class T>
using CallOf = typename CallType<T>::type;
template <class T>
inline constexpr bool has_calls = !std::is_same_v<CallOf<T>, NoCall>;

template <class T, bool = has_calls<T>>
struct ExprForms {
    using type = std::variant<Const<T>, CallOf<T>, avalue::AnimatedValue<T>>;
};
template <class T>
struct ExprForms<T, false> {
    using type = std::variant<Const<T>, avalue::AnimatedValue<T>>;
};

// A constant, an operator call (where the type has operators) or a keyframed value.
template <class T>
struct Expr {
    using Form = typename ExprForms<T>::type;
    Form form;
};

struct FloatParamsPair {
    Expr<double> a;  // left operand
    Expr<double> b;  // right operand
};

// A point (x, y) given in the space of `source`, to be expressed in the space of `target`.
struct CallParamsMap {
    NodeId source;
    NodeId target;
    Expr<double> x;
    Expr<double> y;
};

// The point at fraction `t` of the length of path node `node`.
struct CallParamsPathPoint {
    NodeId node;
    Expr<double> t;
};

}  // namespace engine::values
