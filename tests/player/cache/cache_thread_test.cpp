#include "player/cache/cache_thread.h"

#include <chrono>
#include <new>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/memory_reserve.h"

namespace player::cache {
namespace {

using namespace std::chrono_literals;

// Fills each frame with its own number; frames in `broken` cannot be built.
struct NumberedFrames {
    std::set<uint32_t> broken;
    std::mutex mutex;
    std::vector<uint32_t> rendered;  // in the order the workers started them

    RenderFrame renderer() {
        return [this](uint32_t g, uint32_t, uint32_t, std::span<uint32_t> out) {
            {
                std::lock_guard lock(mutex);
                rendered.push_back(g);
            }
            if (broken.contains(g)) return false;
            std::fill(out.begin(), out.end(), g);
            return true;
        };
    }
};

// Waits (bounded) until the cache holds exactly `frames`.
bool settles_on(const FrameCache& cache, const std::vector<uint32_t>& frames) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (cache.cached_frames() == frames) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

std::vector<uint32_t> range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> out;
    for (uint32_t g = from; g <= to; ++g) out.push_back(g);
    return out;
}

TEST(CacheThread, FillsAroundTheRequestAtItsSizeAndEvictsOutside) {
    NumberedFrames source;
    source.broken = {7};
    auto cache = std::make_shared<FrameCache>();
    CacheThread thread(cache, source.renderer(), {100, 5, 2});

    thread.request({10, 4, 3, true});
    std::vector<uint32_t> expected = {8, 9, 11, 12, 13, 14, 15};
    ASSERT_TRUE(settles_on(*cache, expected));
    FramePixels pixels = cache->find(12, 4, 3);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(*pixels, std::vector<uint32_t>(12, 12u));
    EXPECT_FALSE(cache->find(12, 3, 4)) << "only at the size it was rendered at";

    // Forwards by one: 16 and the previously requested 10 are new, 8 falls out of the range.
    thread.request({11, 4, 3, true});
    ASSERT_TRUE(settles_on(*cache, range(9, 16)));

    // A frame that cannot be built stays missing and is asked for again.
    thread.request({9, 4, 3, false});
    ASSERT_TRUE(settles_on(*cache, range(8, 14)));
    EXPECT_EQ(std::count(source.rendered.begin(), source.rendered.end(), 7u), 1);

    // Another size clears everything first.
    thread.request({50, 2, 2, true});
    ASSERT_TRUE(settles_on(*cache, {48, 49, 51, 52, 53, 54, 55}));
}

TEST(CacheThread, IgnoresEmptySizesAndStopsMidBatch) {
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    auto cache = std::make_shared<FrameCache>();
    auto thread = std::make_unique<CacheThread>(
        cache,
        [&](uint32_t, uint32_t, uint32_t, std::span<uint32_t>) {
            ++started;
            while (!release) std::this_thread::sleep_for(1ms);
            return true;
        },
        CacheSettings{100'000, 100'000, 0});
    thread->request({0, 0, 10, true});  // ignored
    thread->request({0, 10, 10, true});
    while (started == 0) std::this_thread::sleep_for(1ms);
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release = true;
    });
    thread->stop();  // returns once the frames in progress end; the rest of the batch is skipped
    releaser.join();
    EXPECT_LT(started.load(), 1000);
    EXPECT_TRUE(cache->cached_frames().empty()) << "a cancelled batch inserts nothing";
    EXPECT_FALSE(thread->request({1, 10, 10, true}));
}

TEST(CacheThread, ABatchThatRanOutOfMemoryIsSkippedAndTheThreadGoesOn) {
    // Frame 3 throws; frame 13 fails an allocation that the executable's allocator rescued on
    // its second try. Either way nothing of that batch is kept (its other frame, 2 or 12,
    // neither), and the thread serves the next request.
    std::atomic<int> attempts[100] = {};
    std::vector<uint32_t> cached_before_31;
    auto cache = std::make_shared<FrameCache>();
    CacheThread thread(
        cache,
        [&](uint32_t g, uint32_t, uint32_t, std::span<uint32_t> out) {
            ++attempts[g];
            if (g == 3) throw std::bad_alloc();
            if (g == 13) base::note_allocation_failure();
            // The batches run one after the other: here the one before has been inserted.
            if (g == 31) cached_before_31 = cache->cached_frames();
            std::fill(out.begin(), out.end(), g);
            return true;
        },
        {100, 2, 0});
    auto wait_for_attempt = [&](uint32_t g) {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; attempts[g] == 0;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "frame " << g << " never rendered";
            std::this_thread::sleep_for(1ms);
        }
    };
    thread.request({20, 2, 2, true});
    ASSERT_TRUE(settles_on(*cache, {21, 22}));
    thread.request({1, 2, 2, true});  // 2 and 3: skipped, while 21 and 22 are evicted
    ASSERT_TRUE(settles_on(*cache, {}));
    thread.request({11, 2, 2, true});  // 12 and 13: skipped
    wait_for_attempt(13);
    thread.request({30, 2, 2, true});
    ASSERT_TRUE(settles_on(*cache, {31, 32}));
    EXPECT_EQ(cached_before_31, std::vector<uint32_t>{});
    EXPECT_EQ(*cache->find(32, 2, 2), std::vector<uint32_t>(4, 32u));
}

TEST(CacheThread, ServesOnlyTheNewestQueuedRequest) {
    RequestChannel channel;
    channel.send({1, 1, 1, true});
    channel.send({2, 1, 1, true});
    channel.send({3, 1, 1, false});
    EXPECT_EQ(channel.receive_latest(), (CacheRequest{3, 1, 1, false}));
    channel.close();
    EXPECT_FALSE(channel.receive_latest());
    EXPECT_FALSE(channel.send({4, 1, 1, true}));
}

}  // namespace
}  // namespace player::cache
