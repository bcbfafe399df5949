#include "server/service/broadcast.h"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace net = boost::asio;

namespace server::service::broadcast_detail {

// A one-slot channel: a notify fills the slot (or finds it full and does nothing), a wait
// empties it, so a notify that comes before the wait is not lost.
struct WakeSignal::Impl {
    net::experimental::concurrent_channel<void(boost::system::error_code)> channel{net::system_executor(), 1};
};

WakeSignal::WakeSignal() : impl_(std::make_unique<Impl>()) {}
WakeSignal::~WakeSignal() = default;

void WakeSignal::notify() { impl_->channel.try_send(boost::system::error_code{}); }

net::awaitable<void> WakeSignal::wait() { co_await impl_->channel.async_receive(net::use_awaitable); }

}  // namespace server::service::broadcast_detail
