#pragma once
// The channel between an export job and the response that streams its events: unbounded, any
// number of producer threads, one reader coroutine. Producers never wait, so a slow or absent
// client never slows an export; once the reader is gone, events are dropped.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/export/events.h"

namespace server::exports {

class EventQueue : public std::enable_shared_from_this<EventQueue> {
public:
    // The reader runs on `reader`, a strand or a single-threaded executor.
    static std::shared_ptr<EventQueue> create(boost::asio::any_io_executor reader);

    // A producer's end; the sink keeps the queue alive. Thread-safe.
    EventSink sink();
    // The producer has finished: the reader gets what is queued, then the end. Thread-safe.
    void close();
    // The reader stops reading: later events are dropped at once.
    void reader_gone();

    // The events queued since the last call, waiting until there is at least one; an empty list
    // once the queue is closed and drained. Only on the reader's executor.
    boost::asio::awaitable<std::vector<std::string>> next();

private:
    explicit EventQueue(boost::asio::any_io_executor reader);
    void push(std::string event);
    void wake();

    std::mutex mutex_;  // guards the three members below
    std::deque<std::string> events_;
    bool closed_ = false;
    bool reader_gone_ = false;
    boost::asio::steady_timer wakeup_;  // only touched on the reader's executor
};

}  // namespace server::exports
