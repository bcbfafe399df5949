#pragma once
// The layout record of a group: how it places its children (centred, in a column, in a row or
// in a grid). Every field is required; the number fields are expressions, `reserve` and `cols`
// plain values.

#include <cstdint>
#include <variant>

#include "base/result.h"
#include "engine/json/reader.h"
#include "engine/values/expr.h"

namespace engine::nodes {

struct Center {};

struct Column {
    values::Expr<double> gap;    // space between consecutive children
    values::Expr<double> align;  // cross-axis placement as a fraction of the free space
    bool reserve = false;        // invisible children keep their room
};

struct Row {
    values::Expr<double> gap;
    values::Expr<double> align;
    bool reserve = false;
};

struct Grid {
    uint32_t cols = 0;             // number of columns
    values::Expr<double> gap_x;    // space between columns
    values::Expr<double> gap_y;    // space between rows
    bool reserve = false;
};

using Layout = std::variant<Center, Column, Row, Grid>;

// Reads a (non-null) layout record at the reader's position:
//
//   object form   {"kind": tag, field: value, …}   the tag may stand anywhere; other keys
//                                                   are ignored
//   array form    [tag, field values…]             fields in declaration order
//   tag           "center" | "column" | "row" | "grid"
//
// The members besides the tag are buffered, because the tag may come last, and read once the
// tag is known; their errors therefore point at the end of the record. Messages:
// "missing field `{}`" (no tag, or the first field not given), "duplicate field `{}`",
// "unknown variant `{}`, expected one of `center`, `column`, `row`, `grid`", "invalid length
// {}, expected struct variant Layout::Row with 3 elements" (array form too short; Column,
// Grid with 4), "invalid length {}, expected {} elements in sequence" (array form too long),
// and the reader's type error naming "internally tagged enum Layout" for a value that is
// neither object nor array.
base::Result<Layout> read_layout(json::Reader& r);

}  // namespace engine::nodes
