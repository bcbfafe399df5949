#pragma once
// The attribute value readers: one JSON value at the reader's position into an Expr.
//
//   value     = constant | ["op", operand, …] | {"k": [tuple, …]}
//   constant  number:  any JSON number            boolean: true | false
//             colour:  a CSS colour string, "" being all four components 0
//             paint:   a colour string (solid), a gradient only as the call
//                      ["gradient", [[offset, colour], …], angle]
//             text:    any string
//
// Checks, in order: null is refused ("invalid type: null, expected a constant, an [\"op\",
// ...] expression, or a {\"k\": [...]} keyframes object"); a scalar of the wrong JSON type
// fails with the reader's type error naming "f64", "a boolean" or "a string"; an empty
// call array fails with "invalid length 0, expected an [\"op\", ...] expression"; the
// operator name must be a string; booleans, colours and texts refuse every operator ("op
// `{}` is not valid for this attribute type"), numbers and paints refuse names outside their
// table ("unknown op `{}`"); operands are read left to right ("not enough arguments for op
// `{}`", then "too many arguments for op `{}`" after reading the surplus element). Keyframes:
// avalue/read_keyframes.h.
//
// Every reader works the same on a buffered value (json::Reader::buffered), as layout records
// need for their numbers. Errors carry the reader's position.

#include <string_view>

#include "base/result.h"
#include "engine/json/reader.h"
#include "engine/values/expr.h"

namespace engine::values {

inline constexpr std::string_view expr_expected =
    "a constant, an [\"op\", ...] expression, or a {\"k\": [...]} keyframes object";
inline constexpr std::string_view call_expected = "an [\"op\", ...] expression";

base::Result<Expr<double>> read_number(json::Reader& r);
base::Result<Expr<bool>> read_boolean(json::Reader& r);
base::Result<Expr<Color>> read_color(json::Reader& r);
base::Result<Expr<Paint>> read_paint(json::Reader& r);
base::Result<Expr<Text>> read_text(json::Reader& r);

// The same readers selected by value type, for generic record readers.
template <class T>
base::Result<Expr<T>> read_expr(json::Reader& r);

// A colour constant's text: "" gives all four components 0; anything else must be CSS colour
// text, else "invalid color '{}'" (reported at the reader's position).
base::Result<Color> read_color_text(json::Reader& r, std::string_view text);

}  // namespace engine::values
