#pragma once

namespace base {

// Visitor built from lambdas: std::visit(base::overloaded{[](A&){…}, [](B&){…}}, v).
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace base
