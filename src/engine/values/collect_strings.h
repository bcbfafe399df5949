#pragma once
// The constant strings of a text expression (the package writer learns image files this way).

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "engine/values/expr.h"

namespace engine::values {

struct TextHash {
    std::size_t operator()(const Text& t) const noexcept { return std::hash<std::string_view>{}(t ? *t : ""); }
};
struct TextEqual {
    bool operator()(const Text& a, const Text& b) const noexcept {
        return std::string_view(a ? *a : "") == std::string_view(b ? *b : "");
    }
};
// Shared strings, equal and hashed by content.
using TextSet = std::unordered_set<Text, TextHash, TextEqual>;

// Adds every constant of `e` to `set`: the constant itself, or the values of its keyframes
// (recursively; holds contribute nothing). A string already present leaves the set unchanged.
void collect_strings(const Expr<Text>& e, TextSet& set);

}  // namespace engine::values
