#pragma once
// The service's own handlers of the route table (api/route_table.cpp).

#include <boost/asio/awaitable.hpp>

#include "server/service/route.h"

namespace server::service {

// Project files (routes_files.cpp).
boost::asio::awaitable<Response> ls_handler(Context& ctx);
boost::asio::awaitable<Response> file_handler(Context& ctx);
boost::asio::awaitable<Response> file_save_handler(Context& ctx);
boost::asio::awaitable<Response> new_file_handler(Context& ctx);
boost::asio::awaitable<Response> new_dir_handler(Context& ctx);
// WebSocket build channel (routes_builds.cpp).
boost::asio::awaitable<Response> ws_handler(Context& ctx);
// Previews (routes_preview.cpp).
boost::asio::awaitable<Response> frame_handler(Context& ctx);
boost::asio::awaitable<Response> frames_handler(Context& ctx);
boost::asio::awaitable<Response> cancel_frames_handler(Context& ctx);
boost::asio::awaitable<Response> tree_handler(Context& ctx);
boost::asio::awaitable<Response> trees_handler(Context& ctx);
boost::asio::awaitable<Response> node_bounds_handler(Context& ctx);

}  // namespace server::service
