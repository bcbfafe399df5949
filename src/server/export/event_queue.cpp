/*
 * Carries event strings from producer threads to one coroutine, using a timer that never expires
 * by itself as the wake-up signal. Producers append under the mutex and then post a cancel of the
 * timer to the reader's executor. The reader takes everything queued in one batch, or waits and
 * looks again when the cancel arrives.
 */
#include "server/export/event_queue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace server::exports {

namespace net = boost::asio;

std::shared_ptr<EventQueue> EventQueue::create(net::any_io_executor reader) {
    return std::shared_ptr<EventQueue>(new EventQueue(std::move(reader)));
}

EventQueue::EventQueue(net::any_io_executor reader) : wakeup_(std::move(reader)) {}

EventSink EventQueue::sink() {
    return [self = shared_from_this()](std::string event) { self->push(std::move(event)); };
}

void EventQueue::push(std::string event) {
    {
        std::lock_guard lock(mutex_);
        if (reader_gone_ || closed_) return;
        events_.push_back(std::move(event));
    }
    wake();
}

void EventQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake();
}

void EventQueue::reader_gone() {
    std::lock_guard lock(mutex_);
    reader_gone_ = true;
    events_.clear();
}

// The timer belongs to the reader's executor, so the wake-up runs there; a wake-up that comes
// before the reader waits is not lost, because the reader looks at the queue before each wait.
void EventQueue::wake() {
    net::post(wakeup_.get_executor(), [self = shared_from_this()] { self->wakeup_.cancel(); });
}

net::awaitable<std::vector<std::string>> EventQueue::next() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!events_.empty() || closed_) {
                std::vector<std::string> batch(std::make_move_iterator(events_.begin()),
                                               std::make_move_iterator(events_.end()));
                events_.clear();
                co_return batch;
            }
        }
        // The lock is released before the wait. A push in that gap loses nothing, because its
        // posted cancel cannot run on the reader's executor until the coroutine suspends.
        boost::system::error_code ignored;
        wakeup_.expires_at(net::steady_timer::time_point::max());
        // Cancelling ends the wait with an error code, which would be thrown if it were not
        // redirected.
        co_await wakeup_.async_wait(net::redirect_error(net::use_awaitable, ignored));
    }
}

}  // namespace server::exports
