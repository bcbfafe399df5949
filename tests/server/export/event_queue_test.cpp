// The export event channel: many producer threads, one reader coroutine, nothing lost or
// reordered per producer, nothing kept once the reader is gone.

#include "server/export/event_queue.h"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace server::exports {
namespace {

namespace net = boost::asio;

// The reader takes batches until an empty one, which marks the end, while eight threads push
// numbered events.
TEST(EventQueue, EveryEventOfEveryProducerArrivesThenTheEnd) {
    net::io_context io;
    auto queue = EventQueue::create(io.get_executor());
    std::vector<std::string> got;
    bool ended = false;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
            for (;;) {
                auto batch = co_await queue->next();
                if (batch.empty()) break;
                got.insert(got.end(), batch.begin(), batch.end());
            }
            ended = true;
        },
        net::detached);

    constexpr int kThreads = 8, kEach = 2000;
    // An extra thread starts and joins the producers, which leaves this thread free to run the
    // reader. The queue is closed after the joins, so the end cannot overtake an event.
    std::thread producers([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([sink = queue->sink(), t] {
                for (int i = 0; i < kEach; ++i) sink(std::to_string(t) + ":" + std::to_string(i));
            });
        for (auto& th : threads) th.join();
        queue->close();
    });
    // Returns once the reader coroutine has finished, so the results below are read without a
    // lock.
    io.run();
    producers.join();

    ASSERT_TRUE(ended);
    ASSERT_EQ(got.size(), size_t(kThreads * kEach));
    // Holds the number expected next from each producer. Events of different threads may
    // interleave freely, but a lost, doubled or swapped one breaks its own thread's count.
    std::vector<int> next(kThreads, 0);
    for (const std::string& e : got) {
        int t = std::stoi(e.substr(0, e.find(':')));
        EXPECT_EQ(std::stoi(e.substr(e.find(':') + 1)), next[t]++);
    }
}

TEST(EventQueue, EventsAreDroppedOnceTheReaderIsGone) {
    net::io_context io;
    auto queue = EventQueue::create(io.get_executor());
    EventSink sink = queue->sink();
    sink("kept");
    queue->reader_gone();
    for (int i = 0; i < 1000; ++i) sink("dropped");
    queue->close();
    // Starts non-empty, so that an empty batch afterwards proves that next() returned. Even
    // "kept", queued before the reader left, is gone.
    std::vector<std::string> batch{"unset"};
    net::co_spawn(io, [&]() -> net::awaitable<void> { batch = co_await queue->next(); }, net::detached);
    io.run();
    EXPECT_TRUE(batch.empty());
}

}  // namespace
}  // namespace server::exports
