#pragma once
// The kill signal of one WebSocket connection to its build runs: a broadcast of empty values.
// A run subscribes before it starts and holds its receiver until it ends; a signal reaches
// exactly the receivers alive at that moment, and dropping the switch reaches them all as a
// closed channel.

#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace server::lancher {

class KillReceiver {
public:
    // What ended the wait.
    enum class Outcome { Killed, Closed };

    // Waits for a kill signal or for the switch to go away.
    boost::asio::awaitable<Outcome> wait();
    // Ends a wait under way (it reports Closed); the receiver stays subscribed.
    void cancel() { channel_->cancel(); }

private:
    friend class KillSwitch;
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    explicit KillReceiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<Channel> channel_;
};

class KillSwitch {
public:
    explicit KillSwitch(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    // Closes every receiver still alive.
    ~KillSwitch();
    KillSwitch(const KillSwitch&) = delete;
    KillSwitch& operator=(const KillSwitch&) = delete;

    KillReceiver subscribe();
    // Signals every receiver alive now; returns how many there were (0: the signal reached
    // nobody). Never waits.
    size_t send();

private:
    boost::asio::any_io_executor executor_;
    std::mutex mutex_;  // guards receivers_: runs drop their receivers on their own threads
    std::vector<std::weak_ptr<KillReceiver::Channel>> receivers_;
};

}  // namespace server::lancher
