#pragma once
// Blocking work from a coroutine: the job runs on the runtime's blocking pool while the
// coroutine is suspended, and the coroutine resumes on its own executor (its connection's
// strand) with the result. An exception thrown by the job is rethrown in the coroutine. The
// result type must be default-constructible and movable.
//
//   auto job = [p] { return read_it(p); };
//   std::string text = co_await run_blocking(std::move(job));
//
// Name the job first: g++ 12 mishandles a temporary with a non-trivial destructor (a lambda
// capturing a string) inside a co_await expression, and the process crashes on a bad free.

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/runtime/runtime.h"

namespace server::service {

namespace blocking_detail {

template <class R>
struct Signature {
    using type = void(std::exception_ptr, R);
};
template <>
struct Signature<void> {
    using type = void(std::exception_ptr);
};

}  // namespace blocking_detail

// Not a coroutine itself: the job is moved into the operation at once, so nothing refers to
// the caller's temporaries after the call.
template <class F>
auto run_blocking(F job) {
    namespace net = boost::asio;
    using R = std::invoke_result_t<F&>;
    using Sig = typename blocking_detail::Signature<R>::type;
    return net::async_initiate<const net::use_awaitable_t<>, Sig>(
        [](auto handler, std::shared_ptr<F> work) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            runtime::current().spawn_blocking([h, work] {
                std::exception_ptr failure;
                if constexpr (std::is_void_v<R>) {
                    try {
                        (*work)();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    net::post(net::get_associated_executor(*h), [h, failure] { std::move(*h)(failure); });
                } else {
                    std::optional<R> result;
                    try {
                        result.emplace((*work)());
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    net::post(net::get_associated_executor(*h), [h, failure, r = std::move(result)]() mutable {
                        std::move(*h)(failure, r ? std::move(*r) : R{});
                    });
                }
            });
        },
        net::use_awaitable, std::make_shared<F>(std::move(job)));
}

}  // namespace server::service
