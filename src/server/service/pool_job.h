#pragma once
// Work from a coroutine on the shared data-parallel pool (base/parallel.h): the job runs as one
// task of the pool while the coroutine is suspended, and the coroutine resumes on its own
// executor with the result. Unlike the blocking pool (blocking.h), the data-parallel pool does
// not grow: jobs of many requests take turns on its threads. So keep each job short (split a long
// task into steps) and never wait inside one. An exception thrown by the job is rethrown in the
// coroutine; the result type must be default-constructible and movable.
//
//   auto step = [builder] { return builder->step(budget); };
//   bool done = co_await run_on_pool(std::move(step));
//
// As with run_blocking, name the job before the co_await (g++ 12).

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

#include "base/parallel.h"

namespace server::service {

template <class F>
auto run_on_pool(F job) {
    namespace net = boost::asio;
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<R>, "a pool job returns its result");
    return net::async_initiate<const net::use_awaitable_t<>, void(std::exception_ptr, R)>(
        [](auto handler, std::shared_ptr<F> work) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            base::parallel_spawn([h, work]() mutable {
                std::exception_ptr failure;
                std::optional<R> result;
                try {
                    result.emplace((*work)());
                } catch (...) {
                    failure = std::current_exception();
                }
                work.reset();
                // The handler goes with the completion: nothing of it stays on the pool thread.
                auto executor = net::get_associated_executor(*h);
                net::post(executor, [h = std::move(h), failure, r = std::move(result)]() mutable {
                    std::move(*h)(failure, r ? std::move(*r) : R{});
                });
            });
        },
        net::use_awaitable, std::make_shared<F>(std::move(job)));
}

}  // namespace server::service
