// The WebSocket build channel.

#include "server/service/route.h"

namespace server::service {

boost::asio::awaitable<Response> ws_handler(Context&) { co_return not_implemented(); }

}  // namespace server::service
