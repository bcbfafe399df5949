#include "base/parallel.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ParallelRuns, CoversEveryIndexOnceInAscendingRuns) {
    for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(1000), size_t(100003)}) {
        std::vector<std::atomic<int>> seen(count);
        std::atomic<bool> bad_run{false};
        parallel_runs(count, [&](size_t begin, size_t end) {
            if (begin >= end || end > count) bad_run = true;
            for (size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
        });
        EXPECT_FALSE(bad_run);
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << "count " << count << " index " << i;
    }
}

TEST(ParallelRuns, WorkersHaveDeepStacks) {
    std::mutex m;
    size_t smallest = SIZE_MAX;
    const pthread_t caller = pthread_self();  // its stack is the caller's business
    parallel_runs(parallel_workers() * 64, [&](size_t, size_t) {
        if (pthread_equal(pthread_self(), caller)) return;
        pthread_attr_t attr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        std::lock_guard lock(m);
        smallest = std::min(smallest, size);
    });
    EXPECT_GE(smallest, size_t(8) << 20);
}

TEST(ParallelRuns, AnExceptionReachesTheCaller) {
    EXPECT_THROW(parallel_runs(100, [](size_t begin, size_t end) {
                     if (begin <= 50 && 50 < end) throw std::runtime_error("frame 50");
                 }),
                 std::runtime_error);
}

}  // namespace
}  // namespace base
