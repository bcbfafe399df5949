#pragma once
// Beast and Asio behind the service: the connection a request arrived on, for handlers that
// take the socket over (WebSocket) and for the service's own files. Include it only in .cpp
// files of the service and the exports.
//
//   Response ws(Context& ctx) {
//       auto [stream, request, buffer] = upgrade(ctx);   // the service writes nothing more
//       beast::websocket::stream<beast::tcp_stream> ws(std::move(stream));
//       co_await ws.async_accept(request, net::use_awaitable);
//       …                                          // until the socket ends
//       co_return Response{};
//   }

#include <chrono>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/service/route.h"

namespace server::service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The watch of Context::watch_client: shared with the wait on the socket, which may complete
// after the handler has returned.
struct ClientWatch {
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    bool active = true;  // false once the handler has returned; only touched on the strand
};

struct Connection {
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    std::string path;   // target before "?"
    std::string query;  // target after "?"
    bool streaming = false;  // a chunked answer is under way
    bool taken = false;      // a handler owns the socket now
    bool gone = false;       // a write failed: the client has left
    // A read that gets nothing, or a write that makes no progress, for this long ends the
    // connection: a client that never reads holds its connection's memory no longer.
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(120);
    std::shared_ptr<ClientWatch> watch;  // while a handler watches the client
};

struct Upgrade {
    beast::tcp_stream& stream;
    http::request<http::string_body>& request;
    beast::flat_buffer& buffer;  // bytes read past the request: the new protocol's first bytes
};

// Hands the socket to the handler: the service writes nothing more on it and closes the
// connection when the handler returns (unless the stream was moved away).
inline Upgrade upgrade(Context& ctx) {
    Connection& c = ctx.connection();
    c.taken = true;
    return Upgrade{c.stream, c.request, c.buffer};
}

}  // namespace server::service
