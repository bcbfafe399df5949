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

namespace detail {
// Byte-wise comparisons: names are short, so a loop beats a library call per probe.
constexpr bool name_less(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return a.size() < b.size();
}
constexpr bool name_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}
}  // namespace detail

template <class E, std::size_t N>
constexpr bool is_sorted(const std::array<Name<E>, N>& table) {
    for (std::size_t i = 1; i < N; ++i)
        if (!detail::name_less(table[i - 1].name, table[i].name)) return false;
    return true;
}

// The entry named `key` (exact, case-sensitive) in a table sorted by name, or nullptr.
template <class E, std::size_t N>
const Name<E>* find_entry(const std::array<Name<E>, N>& table, std::string_view key) {
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const Name<E>& e, std::string_view k) { return detail::name_less(e.name, k); });
    if (it == table.end() || !detail::name_equal(it->name, key)) return nullptr;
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
