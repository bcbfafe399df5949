#pragma once
// Diagnostic forms of attribute values: variant names, then fields as "name: value", e.g.
//   Call(Add(FloatParamsPair { a: Const(1.0), b: Call(AutoWidth { node: NodeId(3) }) }))
//   AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame { value: Const(1.0), tr: Step }, FrameId(5): Hold} })
// For logs and test diagnostics only; no message of the system is built from them.

#include <string>

#include "engine/values/expr.h"

namespace engine::values {

std::string debug_string(const Expr<double>& e);
std::string debug_string(const Expr<bool>& e);
std::string debug_string(const Expr<Color>& e);
std::string debug_string(const Expr<Paint>& e);
std::string debug_string(const Expr<Text>& e);
std::string debug_string(const FloatCall& c);
std::string debug_string(const PaintCall& c);
std::string debug_string(const Paint& p);

}  // namespace engine::values
