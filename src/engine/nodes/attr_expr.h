#pragma once
// An optional node attribute: absent, or one expression. Absence is a state of its own, not a
// stored default: automatic sizes and positions, pivots and text-style inheritance depend on
// whether an attribute was given at all.

#include <optional>

#include "engine/values/expr.h"

namespace engine::nodes {

template <class T>
struct AttrExpr {
    std::optional<values::Expr<T>> expr;  // nullopt: not given in the document (or given as null)

    bool is_present() const { return expr.has_value(); }
};

}  // namespace engine::nodes
