/*
 * Turns one JSON value into an expression by recursive descent. read_expr looks at the kind of the
 * next value and takes the constant, call or keyframe route; read_call reads the operator name and
 * hands the rest to the payload reader for the value type. Number operands come back through
 * read_number into read_expr, so calls nest as deep as the document does. The reader is consumed
 * strictly in document order, and the first error ends the read and is passed up.
 */
#include "engine/values/read.h"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/avalue/read_keyframes.h"
#include "engine/json/messages.h"
#include "engine/json/name_table.h"
#include "engine/values/css_color.h"

namespace engine::values {

namespace {

using base::Result;
using base::Status;
using json::Reader;

// ---------------------------------------------------------------------------------------------
// Constants

template <class T>
Result<T> read_const(Reader& r);

template <>
Result<double> read_const<double>(Reader& r) {
    return r.read_f64();
}
template <>
Result<bool> read_const<bool>(Reader& r) {
    return r.read_bool();
}
template <>
Result<Color> read_const<Color>(Reader& r) {
    VL_TRY(std::string_view text, r.read_string());
    return read_color_text(r, text);
}
template <>
Result<Paint> read_const<Paint>(Reader& r) {
    // Only solid colours come this way: read_expr sends an array, and so a gradient, to read_call.
    VL_TRY(Color c, read_const<Color>(r));
    return Paint{c};
}
template <>
Result<Text> read_const<Text>(Reader& r) {
    VL_TRY(std::string_view text, r.read_string());
    return renderer_core::scene::make_text(std::string(text));
}

// ---------------------------------------------------------------------------------------------
// Operator calls

// The operands of one call, after its name: each is announced by next(), and end() refuses
// a surplus element once it has been read whole.
struct Operands {
    Reader& r;
    std::string_view op;  // the table's name, stable while the reader moves on

    Status next() {
        VL_TRY(bool has, r.next_element());
        if (!has) return r.error(fmt::format("not enough arguments for op `{}`", op));
        return {};
    }
    Result<Expr<double>> number() {
        // Must come before the value is read: it is what tells a missing operand from a bad one,
        // so ["+", 1] fails with "not enough arguments".
        VL_CHECK(next());
        return read_number(r);
    }
    Result<NodeId> node() {
        VL_CHECK(next());
        return basictypes::read_node_id(r);
    }
    Status end() {
        VL_TRY(bool more, r.next_element());
        if (!more) return {};
        // Skipped before the refusal, so a surplus element that cannot be read fails with its own
        // error instead.
        VL_CHECK(r.skip_value());
        return r.error(fmt::format("too many arguments for op `{}`", op));
    }
};

// Operands are read straight into their record, each expression moved once.
template <class Op>
Result<FloatCall> pair_op(Operands& args) {
    // The record starts with zero constants in both fields and is filled left to right: ["-", 5,
    // 2] puts 5 in a and 2 in b. The order matters for Sub and Div, and if an operand fails the
    // Box frees the record.
    Box<FloatParamsPair> params(std::in_place);
    VL_TRY(params->a, args.number());
    VL_TRY(params->b, args.number());
    return Result<FloatCall>(std::in_place, Op{std::move(params)});
}

template <class Op>
Result<FloatCall> map_op(Operands& args) {
    // The order of these reads is the document's argument order; swapping source and target would
    // still compile, as both are NodeId.
    Box<CallParamsMap> params(std::in_place);
    VL_TRY(params->source, args.node());
    VL_TRY(params->target, args.node());
    VL_TRY(params->x, args.number());
    VL_TRY(params->y, args.number());
    return Result<FloatCall>(std::in_place, Op{std::move(params)});
}

template <class Op>
Result<FloatCall> node_op(Operands& args) {
    // A node id is stored directly in the operator, without a Box, since it holds no nested
    // expression.
    VL_TRY(NodeId node, args.node());
    return Result<FloatCall>(std::in_place, Op{node});
}

template <class Op>
Result<FloatCall> path_point_op(Operands& args) {
    Box<CallParamsPathPoint> params(std::in_place);
    // The node is a plain id, but t is a full expression and may itself be a call or keyframed.
    VL_TRY(params->node, args.node());
    VL_TRY(params->t, args.number());
    return Result<FloatCall>(std::in_place, Op{std::move(params)});
}

using ReadFloatOp = Result<FloatCall> (*)(Operands&);

// The 15 number operators; operands in the order of the document array.
constexpr std::array<json::Name<ReadFloatOp>, 15> float_ops{{
    {"*", pair_op<Mul>},
    {"+", pair_op<Add>},
    {"-", pair_op<Sub>},
    {"/", pair_op<Div>},
    {"auto_h", node_op<AutoHeight>},
    {"auto_w", node_op<AutoWidth>},
    {"auto_x", node_op<AutoX>},
    {"auto_y", node_op<AutoY>},
    {"map_x", map_op<MapX>},            // source node, target node, x, y
    {"map_y", map_op<MapY>},
    {"max", pair_op<Max>},
    {"norm", pair_op<Norm>},
    {"path_len", node_op<PathLength>},
    {"path_x", path_point_op<PathX>},  // path node, t
    {"path_y", path_point_op<PathY>},
}};
// A new operator must go in at its sorted place, or the build stops here.
static_assert(json::is_sorted(float_ops));

// The unnamed pointer is only a tag that picks the overload by payload type; it is never read. An
// unknown name is refused before any operand is looked at.
Result<FloatCall> read_call_payload(Reader& r, std::string_view name, FloatCall*) {
    const auto* entry = json::find_entry(float_ops, name);
    if (!entry) return r.error(fmt::format("unknown op `{}`", name));
    Operands args{r, entry->name};
    VL_TRY(FloatCall call, entry->value(args));
    VL_CHECK(args.end());
    return call;
}

constexpr std::string_view stop_expected = "a tuple of size 2";

// stop = [offset, colour]: any number, and a colour constant string.
Result<GradientStop> read_stop(Reader& r) {
    VL_CHECK(r.begin_array(stop_expected));
    VL_TRY(bool has_offset, r.next_element());
    if (!has_offset) return r.error(json::invalid_length(0, stop_expected));
    VL_TRY(double offset, r.read_f64());
    VL_TRY(bool has_color, r.next_element());
    if (!has_color) return r.error(json::invalid_length(1, stop_expected));
    VL_TRY(Color color, read_const<Color>(r));
    VL_CHECK(r.end_array());
    return GradientStop{offset, color};
}

// ["gradient", [stop, …], angle]: constants only. The stop count is checked after the angle.
Result<PaintCall> read_call_payload(Reader& r, std::string_view name, PaintCall*) {
    if (name != "gradient") return r.error(fmt::format("unknown op `{}`", name));
    Operands args{r, "gradient"};
    VL_CHECK(args.next());
    VL_CHECK(r.begin_array());
    LinearGradient gradient;
    gradient.stops.reserve(4);
    for (;;) {
        VL_TRY(bool more, r.next_element());
        if (!more) break;
        VL_TRY(GradientStop stop, read_stop(r));
        gradient.stops.push_back(stop);
    }
    // The loop has run the inner array to its end, so this moves the outer array on to the angle.
    VL_CHECK(args.next());
    VL_TRY(gradient.angle, r.read_f64());
    // Comes before end(), so ["gradient", [], 90, 1] reports the missing stop and not the surplus
    // argument.
    if (gradient.stops.empty()) return r.error("gradient needs at least one stop");
    VL_CHECK(args.end());
    return PaintCall{Gradient{Box(std::move(gradient))}};
}

template <class T>
Result<Expr<T>> read_call(Reader& r) {
    VL_CHECK(r.begin_array());
    VL_TRY(bool has_name, r.next_element());
    if (!has_name) return r.error(json::invalid_length(0, call_expected));
    VL_TRY(std::string_view name, r.read_string());
    // Decided at compile time: for types without operators the call branch is not instantiated, as
    // their Expr has no call form to hold a result. The name is read first so that the error can
    // quote it.
    if constexpr (!has_calls<T>) {
        return r.error(fmt::format("op `{}` is not valid for this attribute type", name));
    } else {
        VL_TRY(CallOf<T> call, read_call_payload(r, name, static_cast<CallOf<T>*>(nullptr)));
        return Result<Expr<T>>(std::in_place, std::move(call));
    }
}

}  // namespace

Result<Color> read_color_text(Reader& r, std::string_view text) {
    // Settled before parsing, so the result does not depend on what parse_css_color makes of empty
    // text.
    if (text.empty()) return Color{0, 0, 0, 0};
    if (auto c = parse_css_color(text)) return *c;
    return r.error(fmt::format("invalid color '{}'", text));
}

template <class T>
Result<Expr<T>> read_expr(Reader& r) {
    // Only looks ahead; the chosen route still reads the value from its start.
    VL_TRY(json::Kind kind, r.peek());
    switch (kind) {
        case json::Kind::Null: return r.type_error(expr_expected);
        case json::Kind::Array: return read_call<T>(r);
        case json::Kind::Object: {
            // The callback is read_expr itself, so a value read through it may be a constant, a
            // call or another keyframes object.
            VL_TRY(avalue::AnimatedValue<T> av,
                   avalue::read_keyframes<T>(r, [](Reader& inner) { return read_expr<T>(inner); }));
            return Result<Expr<T>>(std::in_place, std::move(av));
        }
        default: break;
    }
    // Strings, numbers and booleans all land here; the typed read inside read_const refuses a
    // scalar that does not fit T.
    VL_TRY(T value, read_const<T>(r));
    return Result<Expr<T>>(std::in_place, Const<T>{std::move(value)});
}

// The template's body is visible only in this file, so a new value type needs its own line here,
// or its users will not link.
template Result<Expr<double>> read_expr<double>(Reader&);
template Result<Expr<bool>> read_expr<bool>(Reader&);
template Result<Expr<Color>> read_expr<Color>(Reader&);
template Result<Expr<Paint>> read_expr<Paint>(Reader&);
template Result<Expr<Text>> read_expr<Text>(Reader&);

Result<Expr<double>> read_number(Reader& r) { return read_expr<double>(r); }
Result<Expr<bool>> read_boolean(Reader& r) { return read_expr<bool>(r); }
Result<Expr<Color>> read_color(Reader& r) { return read_expr<Color>(r); }
Result<Expr<Paint>> read_paint(Reader& r) { return read_expr<Paint>(r); }
Result<Expr<Text>> read_text(Reader& r) { return read_expr<Text>(r); }

}  // namespace engine::values
