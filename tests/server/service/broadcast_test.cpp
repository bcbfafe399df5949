/*
 * Checks a channel in which each value goes to the receivers subscribed at the time it is sent. A
 * receiver that falls behind loses the oldest values and is told how many, and it sees the end
 * only after reading what was sent before the last sender went. Most tests poll from one thread;
 * the last one awaits values in a coroutine.
 */
#include "server/service/broadcast.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace server::service {
namespace {

// An empty optional means that nothing is waiting yet, which is not the same as closed. The value
// is picked by index 0 and lag by type; what remains is the end.
template <class T>
std::string show(const std::optional<RecvResult<T>>& r) {
    if (!r) return "empty";
    if (auto* v = std::get_if<0>(&*r)) return "value " + std::to_string(*v);
    if (auto* l = std::get_if<Lagged>(&*r)) return "lagged " + std::to_string(l->count);
    return "closed";
}

TEST(Broadcast, NobodySubscribedDropsTheValue) {
    Sender<int> tx(4);
    EXPECT_EQ(tx.send(1), 0u);
    Receiver<int> rx = tx.subscribe();
    EXPECT_EQ(show(rx.try_recv()), "empty");  // sent before it subscribed
    EXPECT_EQ(tx.send(2), 1u);
    EXPECT_EQ(show(rx.try_recv()), "value 2");
    { Receiver<int> gone = tx.subscribe(); }
    EXPECT_EQ(tx.send(3), 1u);  // a dropped receiver no longer counts
}

TEST(Broadcast, SlowSubscriberLosesTheOldestAndIsTold) {
    Sender<int> tx(4);
    Receiver<int> slow = tx.subscribe();
    Receiver<int> fast = tx.subscribe();
    // Six values go through four slots. The receiver that never reads loses 0 and 1, so it is told
    // "lagged 2" and then continues with 2 to 5.
    for (int i = 0; i < 6; ++i) {
        tx.send(i);
        EXPECT_EQ(show(fast.try_recv()), "value " + std::to_string(i));
    }
    EXPECT_EQ(show(slow.try_recv()), "lagged 2");
    for (int i = 2; i < 6; ++i) EXPECT_EQ(show(slow.try_recv()), "value " + std::to_string(i));
    EXPECT_EQ(show(slow.try_recv()), "empty");
}

TEST(Broadcast, EndsWhenTheLastSenderGoes) {
    auto tx = std::make_unique<Sender<int>>(16);
    Sender<int> copy = *tx;
    Receiver<int> rx = tx->subscribe();
    tx->send(7);
    tx.reset();
    EXPECT_EQ(show(rx.try_recv()), "value 7");
    EXPECT_EQ(show(rx.try_recv()), "empty");  // one sender is left
    { Sender<int> last = std::move(copy); }
    EXPECT_EQ(show(rx.try_recv()), "closed");
}

TEST(Broadcast, CoroutineWaitsForValuesSentFromOtherThreads) {
    boost::asio::io_context io;
    Sender<int> tx(16);
    Receiver<int> rx = tx.subscribe();
    auto sum = boost::asio::co_spawn(
        io,
        [&rx]() -> boost::asio::awaitable<int> {
            int total = 0;
            for (;;) {
                RecvResult<int> r = co_await rx.recv();
                if (auto* v = std::get_if<0>(&r)) total += *v;
                else co_return total;
            }
        },
        boost::asio::use_future);
    std::thread runner([&] { io.run(); });
    // The thread takes over the only sender. Ten values fit in the 16 slots, so lag cannot end the
    // loop early, and the sum is 1 + 2 + ... + 10 = 55.
    std::thread sender([tx = std::move(tx)]() mutable {
        for (int i = 1; i <= 10; ++i) {
            tx.send(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });  // the sender ends with the thread, which closes the channel
    sender.join();
    ASSERT_EQ(sum.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(sum.get(), 55);
    runner.join();
}

}  // namespace
}  // namespace server::service
