// Frame previews, scene trees and node bounds of the last build.

#include "server/service/route.h"

namespace server::service {

boost::asio::awaitable<Response> frame_handler(Context&) { co_return not_implemented(); }
boost::asio::awaitable<Response> frames_handler(Context&) { co_return not_implemented(); }
boost::asio::awaitable<Response> cancel_frames_handler(Context&) { co_return not_implemented(); }
boost::asio::awaitable<Response> tree_handler(Context&) { co_return not_implemented(); }
boost::asio::awaitable<Response> trees_handler(Context&) { co_return not_implemented(); }
boost::asio::awaitable<Response> node_bounds_handler(Context&) { co_return not_implemented(); }

}  // namespace server::service
