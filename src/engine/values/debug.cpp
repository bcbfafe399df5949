/*
 * Renders attribute values as diagnostic text by visiting their variants. The public overloads for
 * expressions share one template, which prints a constant through the scalar overloads, an
 * animation entry by entry, and a call through the overload for its operator. Operands are
 * expressions again, so these functions call each other recursively until they reach constants,
 * node ids or other plain fields. Each level returns a finished string that the level above
 * embeds.
 */
#include "engine/values/debug.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "engine/json/messages.h"

namespace engine::values {

namespace {

// Shortest text that reads back as v: plain digits for 1e-4 <= |v| < 1e16 (".0" on whole
// numbers), an exponent outside ("1e16", "1.5e-7"); the form node kinds are quoted in.
std::string scalar(double v) {
    // Both must go before the range test: NaN fails its comparisons and infinity exceeds its
    // limit, so they would reach the exponent code, which finds no 'e' followed by digits.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[512];
    const double mag = std::fabs(v);
    // Zero is named separately because it lies below 1e-4 and would otherwise print with an
    // exponent. Negative zero keeps its sign and gives "-0.0".
    if (mag == 0 || (mag >= 1e-4 && mag < 1e16)) {
        const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        std::string out(buf, res.ptr);
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
    }
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view text(buf, std::size_t(res.ptr - buf));  // "1.5e-07"
    const auto e = text.find('e');
    int exponent = 0;
    // Reading the exponent as an integer drops the zero padding: "-07" becomes -7. from_chars
    // accepts a minus but no plus, so the '+' of "1e+16" is stepped over first.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
    return fmt::format("{}e{}", text.substr(0, e), exponent);
}
std::string scalar(bool v) { return v ? "true" : "false"; }
std::string scalar(const Color& c) { return renderer_core::color::debug_string(c); }
// A null text prints as a bare None, while an empty one still goes through quote_string.
std::string scalar(const Text& t) { return t ? json::quote_string(*t) : "None"; }

// Stops keep their stored order, and an empty list gives "[]". Shared by the constant gradient and
// the gradient call, which wrap it differently.
std::string stops_list(const LinearGradient& g) {
    std::string out = "[";
    for (std::size_t i = 0; i < g.stops.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("({}, {})", scalar(g.stops[i].offset), scalar(g.stops[i].color));
    }
    return out + "]";
}

// The value form of a paint. Doubled braces in the format strings here and below are fmt's escape
// for a single literal brace.
std::string scalar(const Paint& p) {
    return std::visit(base::overloaded{
                          [](const Color& c) { return fmt::format("Solid({})", scalar(c)); },
                          [](const LinearGradient& g) {
                              return fmt::format("LinearGradient {{ stops: {}, angle: {} }}", stops_list(g),
                                                 scalar(g.angle));
                          },
                      },
                      p);
}

// Closes the recursion for two-operand calls: debug_string leads back through expr, so nested
// operands print at full depth.
std::string pair(const char* name, const FloatParamsPair& p) {
    return fmt::format("{}(FloatParamsPair {{ a: {}, b: {} }})", name, debug_string(p.a), debug_string(p.b));
}
std::string map(const char* name, const CallParamsMap& p) {
    return fmt::format("{}(CallParamsMap {{ source: {}, target: {}, x: {}, y: {} }})", name, p.source, p.target,
                       debug_string(p.x), debug_string(p.y));
}
std::string path_point(const char* name, const CallParamsPathPoint& p) {
    return fmt::format("{}(CallParamsPathPoint {{ node: {}, t: {} }})", name, p.node, debug_string(p.t));
}
std::string node(const char* name, NodeId id) { return fmt::format("{} {{ node: {} }}", name, id); }

// Lists the entries in stored order, each as its frame followed by a keyframe or Hold. No entries
// give "AnimatedValue { values: {} }".
template <class T>
std::string animated(const avalue::AnimatedValue<T>& av) {
    // This literal is not a format string, so its braces are single.
    std::string out = "AnimatedValue { values: {";
    for (std::size_t i = 0; i < av.values.size(); ++i) {
        const auto& e = av.values[i];
        if (i) out += ", ";
        out += fmt::format("{}: ", e.frame);
        out += std::visit(base::overloaded{
                              [](const avalue::KeyFrame<T>& kf) {
                                  return fmt::format("KeyFrame {{ value: {}, tr: {} }}", debug_string(kf.value),
                                                     avalue::debug_name(kf.tr));
                              },
                              [](const avalue::Hold&) { return std::string("Hold"); },
                          },
                          e.value);
    }
    return out + "} }";
}

// The generic lambda takes the forms that are neither a constant nor an animation, since the exact
// overloads win over it. Such a form needs its own debug_string overload, or this fails to
// compile.
template <class T>
std::string expr(const Expr<T>& e) {
    return std::visit(base::overloaded{
                          [](const Const<T>& c) { return fmt::format("Const({})", scalar(c.value)); },
                          [](const avalue::AnimatedValue<T>& av) { return fmt::format("AnimValue({})", animated(av)); },
                          [](const auto& call) { return fmt::format("Call({})", debug_string(call)); },
                      },
                      e.form);
}

}  // namespace

std::string debug_string(const Expr<double>& e) { return expr(e); }
std::string debug_string(const Expr<bool>& e) { return expr(e); }
std::string debug_string(const Expr<Color>& e) { return expr(e); }
std::string debug_string(const Expr<Paint>& e) { return expr(e); }
std::string debug_string(const Expr<Text>& e) { return expr(e); }
std::string debug_string(const Paint& p) { return scalar(p); }

// Every operator needs a lambda here, so a new one in the variant stops the build until it is
// named. Operators with `params` are dereferenced unchecked and must hold a non-null pointer.
std::string debug_string(const FloatCall& c) {
    return std::visit(base::overloaded{
                          [](const MapX& o) { return map("MapX", *o.params); },
                          [](const MapY& o) { return map("MapY", *o.params); },
                          [](const Add& o) { return pair("Add", *o.params); },
                          [](const Sub& o) { return pair("Sub", *o.params); },
                          [](const Mul& o) { return pair("Mul", *o.params); },
                          [](const Div& o) { return pair("Div", *o.params); },
                          [](const Norm& o) { return pair("Norm", *o.params); },
                          [](const Max& o) { return pair("Max", *o.params); },
                          [](const AutoWidth& o) { return node("AutoWidth", o.node); },
                          [](const AutoHeight& o) { return node("AutoHeight", o.node); },
                          [](const AutoX& o) { return node("AutoX", o.node); },
                          [](const AutoY& o) { return node("AutoY", o.node); },
                          [](const PathLength& o) { return node("PathLength", o.node); },
                          [](const PathX& o) { return path_point("PathX", *o.params); },
                          [](const PathY& o) { return path_point("PathY", *o.params); },
                      },
                      c.op);
}

// The call prints its parameters as an unnamed pair, hence the double parentheses: "Gradient(([…],
// 45.0))" for an angle of 45. A constant gradient names its fields instead.
std::string debug_string(const PaintCall& c) {
    return std::visit(base::overloaded{
                          [](const Gradient& g) {
                              return fmt::format("Gradient(({}, {}))", stops_list(*g.params), scalar(g.params->angle));
                          },
                      },
                      c.op);
}

}  // namespace engine::values
