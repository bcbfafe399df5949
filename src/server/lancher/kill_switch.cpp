/*
 * Carries kill signals to build runs over one channel per receiver. The switch keeps only weak
 * pointers, so dropping a receiver is enough to unsubscribe.
 */
#include "server/lancher/kill_switch.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace server::lancher {

namespace net = boost::asio;

net::awaitable<KillReceiver::Outcome> KillReceiver::wait() {
    // as_tuple returns the error as a value instead of throwing; a cancelled wait and a closed
    // channel both become Closed.
    auto [ec] = co_await channel_->async_receive(net::as_tuple(net::use_awaitable));
    co_return ec ? Outcome::Closed : Outcome::Killed;
}

KillSwitch::~KillSwitch() {
    std::lock_guard lock(mutex_);
    for (auto& weak : receivers_)
        if (auto ch = weak.lock()) ch->close();
}

KillReceiver KillSwitch::subscribe() {
    // One pending signal is enough: a receiver acts on the first and then stops listening.
    auto channel = std::make_shared<KillReceiver::Channel>(executor_, 1);
    std::lock_guard lock(mutex_);
    // Pruning here keeps ended runs from piling up in the list.
    std::erase_if(receivers_, [](const auto& weak) { return weak.expired(); });
    receivers_.push_back(channel);
    return KillReceiver(std::move(channel));
}

size_t KillSwitch::send() {
    std::lock_guard lock(mutex_);
    size_t reached = 0;
    for (auto& weak : receivers_) {
        if (auto ch = weak.lock()) {
            // A second signal finds the one-slot buffer full and is dropped, but its receiver
            // still counts.
            ch->try_send(boost::system::error_code{});
            ++reached;
        }
    }
    return reached;
}

}  // namespace server::lancher
