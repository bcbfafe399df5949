/*
 * Queues many small jobs on the worker pool, each recording its thread's stack size under a mutex,
 * then waits for all of them and checks the smallest.
 */
#include "base/parallel.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace base {
namespace {

// Every queued job runs, on a thread with the stack deep evaluation needs.
TEST(ParallelSpawn, JobsRunOnWorkersWithDeepStacks) {
    const size_t jobs = parallel_workers() * 8;
    std::mutex m;
    std::condition_variable cv;
    size_t done = 0;
    size_t smallest = SIZE_MAX;
    for (size_t i = 0; i < jobs; ++i) {
        parallel_spawn([&] {
            pthread_attr_t attr;
            size_t size = 0;
            // If the query fails, size stays 0 and the final check fails.
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &size);
                pthread_attr_destroy(&attr);
            }
            std::lock_guard lock(m);
            smallest = std::min(smallest, size);
            ++done;
            // Notifying under the lock keeps the waiter from returning and destroying cv during
            // the call.
            cv.notify_one();
        });
    }
    std::unique_lock lock(m);
    // The predicate also covers jobs that finished before the wait began.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done == jobs; }));
    EXPECT_GE(smallest, kWorkerStackBytes);
}

}  // namespace
}  // namespace base
