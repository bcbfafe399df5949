#pragma once
// Blocking work from a coroutine: the job runs on the runtime's blocking pool while the
// coroutine is suspended, and the coroutine resumes on its own executor (e.g. its connection's
// strand) with the result. An exception thrown by the job, or a pool that cannot take it, is
// rethrown in the coroutine. The result type must be default-constructible and movable.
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

namespace server::runtime {

namespace blocking_detail {

template <class R>
struct Signature {
    using type = void(std::exception_ptr, R);
};
template <>
struct Signature<void> {
    using type = void(std::exception_ptr);
};

// Completes the awaiting coroutine with `failure` on its own executor.
template <class R, class Handler>
void fail(const std::shared_ptr<Handler>& h, std::exception_ptr failure) {
    boost::asio::post(boost::asio::get_associated_executor(*h), [h, failure] {
        if constexpr (std::is_void_v<R>) {
            std::move(*h)(failure);
        } else {
            std::move(*h)(failure, R{});
        }
    });
}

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
            auto run = [h, work] {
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
            };
            try {
                current().spawn_blocking(std::move(run));
            } catch (...) {  // no thread could be started for it
                blocking_detail::fail<R>(h, std::current_exception());
            }
        },
        net::use_awaitable, std::make_shared<F>(std::move(job)));
}

}  // namespace server::runtime
