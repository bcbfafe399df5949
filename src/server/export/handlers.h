#pragma once
// The export handlers of the route table (api/route_table.cpp), defined in routes_export.cpp.

#include <boost/asio/awaitable.hpp>

#include "server/service/route.h"

namespace server::exports {
boost::asio::awaitable<service::Response> export_handler(service::Context& ctx);
boost::asio::awaitable<service::Response> export_seq_video_handler(service::Context& ctx);
}  // namespace server::exports

namespace server::package {
boost::asio::awaitable<service::Response> export_player_handler(service::Context& ctx);
}

namespace server::pdf_export {
boost::asio::awaitable<service::Response> export_pdf_handler(service::Context& ctx);
}
