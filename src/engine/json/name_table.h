#pragma once
// Key and name dispatch through sorted constant tables instead of comparison chains:
//
//   constexpr std::array<json::Name<Op>, 3> ops{{{"+", Op::Add}, {"max", Op::Max}, {"norm", Op::Norm}}};
//   static_assert(json::is_sorted(ops));
//   if (auto op = json::find_name(ops, text)) …

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace engine::json {

template <class E>
struct Name {
    std::string_view name;
    E value;
};

template <class E, std::size_t N>
constexpr bool is_sorted(const std::array<Name<E>, N>& table) {
    for (std::size_t i = 1; i < N; ++i)
        if (!(table[i - 1].name < table[i].name)) return false;
    return true;
}

// The entry named `key` (exact, case-sensitive) in a table sorted by name, or nullptr.
template <class E, std::size_t N>
const Name<E>* find_entry(const std::array<Name<E>, N>& table, std::string_view key) {
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const Name<E>& e, std::string_view k) { return e.name < k; });
    if (it == table.end() || it->name != key) return nullptr;
    return &*it;
}

// The value named `key` in a table sorted by name.
template <class E, std::size_t N>
std::optional<E> find_name(const std::array<Name<E>, N>& table, std::string_view key) {
    const Name<E>* e = find_entry(table, key);
    if (!e) return std::nullopt;
    return e->value;
}

}  // namespace engine::json
