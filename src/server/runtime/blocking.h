#pragma once
// Work from a coroutine on another pool: the job runs there while the coroutine is suspended,
// and the coroutine resumes on its own executor (e.g. its connection's strand) with the result.
// An exception thrown by the job, or a pool that cannot take it, is rethrown in the coroutine.
// The result type must be default-constructible and movable.
//
//   auto job = [p] { return read_it(p); };
//   std::string text = co_await run_blocking(std::move(job));
//
// run_blocking: the runtime's blocking pool, which grows up to its cap, for work that may wait
// (files, children). run_on_pool: the shared data-parallel pool (base/parallel.h), which does
// not grow: jobs of many requests take turns on its threads, so keep each job short (split a
// long task into steps) and never wait inside one.
//
// Name the job first: g++ 12 mishandles a temporary with a non-trivial destructor (a lambda
// capturing a string) inside a co_await expression, and the process crashes on a bad free.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/parallel.h"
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

// Completes the awaiting coroutine on its own executor with `failure` and the result. The
// handler goes with the completion: nothing of it stays on the thread that ran the job.
template <class R, class Handler, class Result>
void complete(std::shared_ptr<Handler> h, std::exception_ptr failure, std::optional<Result> result) {
    auto executor = boost::asio::get_associated_executor(*h);
    boost::asio::post(executor, [h = std::move(h), failure, r = std::move(result)]() mutable {
        if constexpr (std::is_void_v<R>) {
            std::move(*h)(failure);
        } else {
            std::move(*h)(failure, r ? std::move(*r) : R{});
        }
    });
}

// Not a coroutine itself: the job is moved into the operation at once, so nothing refers to
// the caller's temporaries after the call. `spawn` queues a std::function<void()> on a pool.
template <class F, class Spawn>
auto run_elsewhere(F job, Spawn spawn) {
    namespace net = boost::asio;
    using R = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;  // what a void job leaves
    using Sig = typename Signature<R>::type;
    return net::async_initiate<const net::use_awaitable_t<>, Sig>(
        [spawn](auto handler, std::shared_ptr<F> work) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            std::function<void()> run = [h, work]() mutable {
                std::exception_ptr failure;
                std::optional<Stored> result;
                try {
                    if constexpr (std::is_void_v<R>) {
                        (*work)();
                    } else {
                        result.emplace((*work)());
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
                work.reset();
                complete<R>(std::move(h), failure, std::move(result));
            };
            try {
                spawn(std::move(run));
            } catch (...) {  // the pool cannot take it (no thread could be started for it)
                complete<R>(std::move(h), std::current_exception(), std::optional<Stored>());
            }
        },
        net::use_awaitable, std::make_shared<F>(std::move(job)));
}

}  // namespace blocking_detail

template <class F>
auto run_blocking(F job) {
    return blocking_detail::run_elsewhere(std::move(job),
                                          [](std::function<void()> run) { current().spawn_blocking(std::move(run)); });
}

template <class F>
auto run_on_pool(F job) {
    return blocking_detail::run_elsewhere(std::move(job),
                                          [](std::function<void()> run) { base::parallel_spawn(std::move(run)); });
}

}  // namespace server::runtime
