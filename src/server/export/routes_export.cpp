// The export routes: videos, PDFs and player packages into the project's exports directory.

#include "server/service/route.h"

namespace server::exports {

using service::Context;
using service::Response;

boost::asio::awaitable<Response> export_handler(Context&) { co_return service::not_implemented(); }
boost::asio::awaitable<Response> export_seq_video_handler(Context&) { co_return service::not_implemented(); }

}  // namespace server::exports

namespace server::package {

boost::asio::awaitable<service::Response> export_player_handler(service::Context&) {
    co_return service::not_implemented();
}

}  // namespace server::package

namespace server::pdf_export {

boost::asio::awaitable<service::Response> export_pdf_handler(service::Context&) {
    co_return service::not_implemented();
}

}  // namespace server::pdf_export
