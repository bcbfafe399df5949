#pragma once
// The one error value of the system and the result type every fallible operation returns.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace base {

// A user-visible failure: the message is the whole text, positions included.
struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string m) : message(std::move(m)) {}
    template <class... A>
    static Error format(fmt::format_string<A...> f, A&&... args) {
        return Error(fmt::format(f, std::forward<A>(args)...));
    }
    bool operator==(const Error&) const = default;
};

// A value or an Error. Result<void> carries only the error.
template <class T>
class [[nodiscard]] Result {
public:
    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                            !std::is_same_v<std::decay_t<U>, Error>, int> = 0>
    Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
    // Builds the value in place (no move of a finished T).
    template <class... A>
    explicit Result(std::in_place_t, A&&... args) : v_(make_value(std::forward<A>(args)...)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

private:
    // Aggregates are built with braces where the compiler has no parenthesized aggregate
    // initialization (clang before 16, used for the fuzzing build); that costs one move.
    template <class... A>
    static std::variant<T, Error> make_value(A&&... args) {
        if constexpr (std::is_constructible_v<T, A&&...>)
            return std::variant<T, Error>(std::in_place_index<0>, std::forward<A>(args)...);
        else
            return std::variant<T, Error>(std::in_place_index<0>, T{std::forward<A>(args)...});
    }

    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : err_(std::move(e)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const {}
    const Error& error() const& { return err_; }
    Error&& error() && { return std::move(err_); }

private:
    Error err_;
    bool ok_ = true;
};

using Status = Result<void>;

}  // namespace base

#define VL_CONCAT_INNER_(a, b) a##b
#define VL_CONCAT_(a, b) VL_CONCAT_INNER_(a, b)

// VL_TRY(auto x, expr): evaluates expr (a Result); on error returns the error from the
// enclosing function, otherwise declares x with the value.
#define VL_TRY(decl, expr)                                        \
    auto VL_CONCAT_(vl_try_, __LINE__) = (expr);                  \
    if (!VL_CONCAT_(vl_try_, __LINE__).ok())                      \
        return std::move(VL_CONCAT_(vl_try_, __LINE__)).error();  \
    decl = std::move(VL_CONCAT_(vl_try_, __LINE__)).value()

// VL_CHECK(expr): returns the error of a Result<…> from the enclosing function.
#define VL_CHECK(expr)                                    \
    do {                                                  \
        auto vl_check_ = (expr);                          \
        if (!vl_check_.ok()) return std::move(vl_check_).error(); \
    } while (0)
