#include "server/render/frame_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory_reserve.h"
#include "server/runtime/runtime.h"

namespace server::render {
namespace {

TEST(FramePool, WorkerCount) {
    size_t processors = runtime::Runtime::available_processors();
    EXPECT_EQ(worker_count(std::nullopt), processors);
    EXPECT_EQ(worker_count(0), processors);
    EXPECT_EQ(worker_count(3), 3u);
}

// Every index once; each worker takes contiguous runs and renders them in list order, so the
// indices one thread sees only ever increase.
TEST(FramePool, EveryFrameOnceInContiguousRuns) {
    for (size_t count : {0, 1, 5, 100, 1000}) {
        for (size_t workers : {1, 3, 8, 64}) {
            SCOPED_TRACE(testing::Message() << count << " frames, " << workers << " workers");
            std::mutex mutex;
            std::vector<int> calls(count, 0);
            std::map<std::thread::id, std::vector<size_t>> by_thread;
            base::Status s = run_frames_parallel(count, workers, [&](size_t i) {
                std::lock_guard lock(mutex);
                ++calls[i];
                by_thread[std::this_thread::get_id()].push_back(i);
                return base::Status{};
            });
            ASSERT_TRUE(s.ok());
            EXPECT_EQ(std::count(calls.begin(), calls.end(), 1), static_cast<long>(count));
            EXPECT_LE(by_thread.size(), workers);
            for (auto& [id, seen] : by_thread) EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        }
    }
}

TEST(FramePool, OneWorkerStopsAtTheFirstFailure) {
    std::vector<size_t> seen;
    base::Status s = run_frames_parallel(10, 1, [&](size_t i) {
        seen.push_back(i);
        return i == 3 ? base::Status(base::Error("frame 3 broke")) : base::Status{};
    });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "frame 3 broke");
    EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3}));
}

// An exception must not leave a pool thread (std::terminate): it fails its frame like an error.
TEST(FramePool, ExceptionsFailTheirFrame) {
    struct Case {
        std::function<void()> raise;
        std::string message;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, "out of memory"},
        {[] { throw std::runtime_error("odd"); }, "rendering failed"},
        {[] { throw 42; }, "rendering failed"},
    };
    for (const Case& c : cases) {
        std::vector<size_t> seen;
        base::Status s = run_frames_parallel(10, 1, [&](size_t i) {
            seen.push_back(i);
            if (i == 2) c.raise();
            return base::Status{};
        });
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().message, c.message);
        EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2}));
    }
}

// Index 1 fails first; index 0, already under way, fails later: the report names index 0.
TEST(FramePool, ReportsTheFailureWithTheLowestListIndex) {
    std::mutex mutex;
    std::condition_variable cv;
    bool second_failed = false;
    base::Status s = run_frames_parallel(2, 2, [&](size_t i) {
        std::unique_lock lock(mutex);
        if (i == 1) {
            second_failed = true;
            cv.notify_all();
            return base::Status(base::Error("late frame"));
        }
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return second_failed; });
        return base::Status(base::Error("early frame"));
    });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "early frame");
}

TEST(FramePool, NoFrameStartsAfterAFailure) {
    std::atomic<size_t> started{0};
    std::atomic<bool> failed{false};
    std::atomic<size_t> started_after{0};
    base::Status s = run_frames_parallel(2000, 4, [&](size_t i) {
        if (failed.load()) ++started_after;
        ++started;
        if (i == 10) {
            failed = true;
            return base::Status(base::Error("frame 10"));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return base::Status{};
    });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "frame 10");
    EXPECT_LT(started.load(), 100u);
    // Only frames that checked the stop flag in the instant before it was set can follow.
    EXPECT_LE(started_after.load(), 3u);
}

// An allocation that failed (and was rescued by the memory reserve) outside any frame's own
// accounting: no frame starts after it, and the batch fails instead of passing with frames left
// out. A new batch holds the reserve again and runs.
TEST(FramePool, AnAllocationFailureStopsTheBatch) {
    std::vector<size_t> seen;
    base::Status s = run_frames_parallel(10, 1, [&](size_t i) {
        seen.push_back(i);
        if (i == 2) base::note_allocation_failure();
        return base::Status{};
    });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "out of memory");
    EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2}));
    EXPECT_TRUE(base::memory_ran_out());

    std::atomic<size_t> frames{0};
    EXPECT_TRUE(run_frames_parallel(10, 2, [&](size_t) {
                    ++frames;
                    return base::Status{};
                }).ok());
    EXPECT_EQ(frames.load(), 10u);
    EXPECT_FALSE(base::memory_ran_out());
}

}  // namespace
}  // namespace server::render
