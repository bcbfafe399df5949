#pragma once
// A broadcast channel: every subscriber receives each value sent after it subscribed. Each
// subscriber buffers at most `capacity` values; a subscriber that falls further behind loses
// the oldest ones and learns how many on its next receive. A value sent while nobody is
// subscribed is dropped (send reports 0 receivers). When the last Sender is gone, receivers
// drain what they hold and then see Closed.
//
//   auto tx = Sender<std::string>(16);
//   Receiver<std::string> rx = tx.subscribe();
//   tx.send("a.txt");
//   auto r = co_await rx.recv();   // in a coroutine; or rx.try_recv() anywhere
//   if (auto* v = std::get_if<std::string>(&r)) ...
//
// Sending never blocks. Waiting in recv() is cancellable (e.g. by awaitable operator ||).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace server::service {

namespace broadcast_detail {

// Wakes one waiting coroutine; a notify with nobody waiting is kept for the next wait.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;
    void notify();
    boost::asio::awaitable<void> wait();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

template <class T>
struct Subscriber {
    std::mutex mutex;  // guards queue, lagged, closed
    std::deque<T> queue;
    uint64_t lagged = 0;  // values dropped since the last receive
    bool closed = false;
    WakeSignal wake;
};

template <class T>
struct Core {
    explicit Core(size_t cap) : capacity(cap < 1 ? 1 : cap) {}
    const size_t capacity;
    std::mutex mutex;  // guards subscribers
    std::vector<std::weak_ptr<Subscriber<T>>> subscribers;

    void close_all() {
        std::lock_guard lock(mutex);
        for (auto& w : subscribers)
            if (auto s = w.lock()) {
                {
                    std::lock_guard sl(s->mutex);
                    s->closed = true;
                }
                s->wake.notify();
            }
        subscribers.clear();
    }
};

// Closes the channel when the last Sender copy goes.
template <class T>
struct SenderLife {
    std::shared_ptr<Core<T>> core;
    ~SenderLife() { core->close_all(); }
};

}  // namespace broadcast_detail

// What a receive yields: a value, the number of values lost to lag, or the end of the channel.
struct Lagged {
    uint64_t count;
};
struct Closed {};
template <class T>
using RecvResult = std::variant<T, Lagged, Closed>;

template <class T>
class Receiver {
public:
    Receiver() = default;

    // Waits for the next value (or lag report, or the end).
    boost::asio::awaitable<RecvResult<T>> recv() {
        for (;;) {
            if (auto r = try_recv()) co_return std::move(*r);
            co_await sub_->wake.wait();
        }
    }

    // The next value, lag report or end when one is ready; nothing when it would have to wait.
    std::optional<RecvResult<T>> try_recv() {
        std::lock_guard lock(sub_->mutex);
        if (sub_->lagged > 0) {
            uint64_t n = sub_->lagged;
            sub_->lagged = 0;
            return RecvResult<T>(Lagged{n});
        }
        if (!sub_->queue.empty()) {
            T v = std::move(sub_->queue.front());
            sub_->queue.pop_front();
            return RecvResult<T>(std::in_place_index<0>, std::move(v));
        }
        if (sub_->closed) return RecvResult<T>(Closed{});
        return std::nullopt;
    }

private:
    template <class>
    friend class Sender;
    explicit Receiver(std::shared_ptr<broadcast_detail::Subscriber<T>> s) : sub_(std::move(s)) {}
    std::shared_ptr<broadcast_detail::Subscriber<T>> sub_;
};

template <class T>
class Sender {
public:
    explicit Sender(size_t capacity)
        : life_(std::make_shared<broadcast_detail::SenderLife<T>>(
              broadcast_detail::SenderLife<T>{std::make_shared<broadcast_detail::Core<T>>(capacity)})) {}

    size_t capacity() const { return life_->core->capacity; }

    Receiver<T> subscribe() const {
        auto sub = std::make_shared<broadcast_detail::Subscriber<T>>();
        auto& core = *life_->core;
        std::lock_guard lock(core.mutex);
        core.subscribers.push_back(sub);
        return Receiver<T>(std::move(sub));
    }

    // Hands a copy of `value` to every live subscriber; returns how many there were (0: the
    // value was dropped).
    size_t send(const T& value) const {
        auto& core = *life_->core;
        std::vector<std::shared_ptr<broadcast_detail::Subscriber<T>>> live;
        {
            std::lock_guard lock(core.mutex);
            std::erase_if(core.subscribers, [&](const auto& w) {
                auto s = w.lock();
                if (!s) return true;
                live.push_back(std::move(s));
                return false;
            });
        }
        for (auto& s : live) {
            {
                std::lock_guard lock(s->mutex);
                s->queue.push_back(value);
                if (s->queue.size() > core.capacity) {
                    s->queue.pop_front();
                    ++s->lagged;
                }
            }
            s->wake.notify();
        }
        return live.size();
    }

private:
    std::shared_ptr<broadcast_detail::SenderLife<T>> life_;
};

}  // namespace server::service
