/*
 * Exercises a runtime made of worker threads, which run what is posted to `io()`, and a growing
 * pool for jobs that block. `spawn_blocking` only queues a job, while the member `run_blocking`
 * waits and hands back its result or exception. The free `run_blocking` does the same for a
 * coroutine, which awaits it instead of holding up a thread. The tests cover where work runs, how
 * the pool grows, shutdown, and failures that must not take a thread down.
 */
#include "server/runtime/runtime.h"

#include "server/runtime/blocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <latch>
#include <new>
#include <stdexcept>
#include <thread>

namespace server::runtime {
namespace {

TEST(Runtime, BlockingWorkRunsOffTheCallingThread) {
    Runtime rt(2);
    EXPECT_EQ(rt.worker_count(), 2u);
    auto caller = std::this_thread::get_id();
    auto id = rt.run_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(id, caller);
    EXPECT_EQ(rt.run_blocking([] { return 41 + 1; }), 42);
    // An exception thrown on the pool thread must reach the caller with its type kept.
    EXPECT_THROW(rt.run_blocking([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(Runtime, BlockingPoolGrowsForJobsThatWaitOnEachOther) {
    // Each job blocks until all have started: this only finishes when the pool runs them at once.
    constexpr int kJobs = 24;
    // One worker is enough, because the pool's size does not depend on the worker count.
    Runtime rt(1);
    std::latch all_started(kJobs);
    std::latch all_done(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        rt.spawn_blocking([&] {
            // With only 23 threads, all 23 jobs would wait here for the last one, and the test
            // would hang in `all_done.wait()`.
            all_started.arrive_and_wait();
            all_done.count_down();
        });
    }
    all_done.wait();
    EXPECT_GE(rt.blocking_thread_count(), static_cast<size_t>(kJobs));
    EXPECT_LE(rt.blocking_thread_count(), Runtime::max_blocking_threads);
    // Idle threads are reused instead of growing the pool further.
    size_t before = rt.blocking_thread_count();
    // Each call returns only after its job is done, so these 50 jobs need one thread at a time.
    for (int i = 0; i < 50; ++i) rt.run_blocking([] {});
    EXPECT_EQ(rt.blocking_thread_count(), before);
}

TEST(Runtime, WorkersRunPostedTasks) {
    Runtime rt(3);
    std::promise<std::thread::id> ran;
    boost::asio::post(rt.io(), [&] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

TEST(Runtime, ShutdownJoinsAndIsIdempotent) {
    std::atomic<int> finished{0};
    {
        Runtime rt(2);
        rt.run_blocking([&] { ++finished; });
        rt.shutdown();
        // The second call must return without trying to join threads again, and the destructor
        // then meets a runtime that is already shut down.
        rt.shutdown();
    }
    EXPECT_EQ(finished.load(), 1);
    EXPECT_GE(Runtime::available_processors(), 1u);
}

TEST(Runtime, AFailingJobOrTaskFailsAlone) {
    Runtime rt(1);
    // A blocking job that throws: the pool goes on with the next job on the same thread.
    rt.spawn_blocking([] { throw std::bad_alloc(); });
    // An int is not a `std::exception`, so a handler for that type alone would miss it, and an
    // exception that leaves a thread's function ends the whole process.
    rt.spawn_blocking([] { throw 42; });
    EXPECT_EQ(rt.run_blocking([] { return 7; }), 7);
    // A handler that throws on the only worker: the worker goes on with the next one.
    boost::asio::post(rt.io(), [] { throw std::runtime_error("handler failed"); });
    std::promise<int> after;
    boost::asio::post(rt.io(), [&] { after.set_value(1); });
    auto f = after.get_future();
    // The time limit turns a lost worker into a failed test instead of a hang.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get(), 1);
}

TEST(Runtime, AwaitedBlockingJobHandsBackItsResultOrException) {
    Runtime rt(2);
    // The free `run_blocking` takes no runtime argument, so the current one has to be set before
    // the coroutine starts.
    set_current(&rt);
    auto task = []() -> boost::asio::awaitable<std::string> {
        auto ok = [] { return std::string("ok"); };
        std::string first = co_await run_blocking(std::move(ok));
        auto fails = []() -> int { throw std::runtime_error("job failed"); };
        try {
            co_await run_blocking(std::move(fails));
        } catch (const std::runtime_error& e) {
            co_return first + ", then " + e.what();
        }
        // Reached only if the second job did not throw; the result would then be just "ok" and the
        // comparison below fails.
        co_return first;
    };
    auto done = boost::asio::co_spawn(rt.io(), task(), boost::asio::use_future);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), "ok, then job failed");
    // Cleared while `rt` still exists, so that no pointer to a destroyed runtime stays registered.
    set_current(nullptr);
}

}  // namespace
}  // namespace server::runtime
