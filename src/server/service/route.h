#pragma once
// The editor service's HTTP API: the answer type, the per-request context and the shape of a
// route. The table of routes itself is server/api/route_table.h.
//
// Adding or implementing a route
//   Every API handler has the signature `Handler` below, is declared in its folder's handlers.h
//   (service/, export/) and is listed once in the table in api/route_table.cpp (method, path
//   pattern, handler), which sits above both. Patterns are literal paths with optional
//   "{name}" segments, read with ctx.param("name"). The table adds the token check and the 405
//   for a wrong method; a handler only sees requests that passed both. Read inputs with the
//   readers of requests.h; each returns the standard refusal when the input is bad:
//       auto q = read_query(ctx.query(), {{"path", Field::Required}});
//       if (!q) co_return q.refusal();
//       co_return text_response(200, q->at("path"));
//
// Running blocking work (file access, rendering, child processes): never block a handler's
//   thread; `co_await runtime::run_blocking(std::move(job))` (server/runtime/blocking.h) runs the job on the blocking
//   pool. g++ 12: never put a temporary with a non-trivial destructor (a lambda capturing a
//   string, a std::string built in place) inside a co_await expression; name it first.
//
// Streaming an answer (server-sent events): `co_await ctx.begin_stream(200, "text/event-stream")`
//   sends the headers; each `co_await ctx.write("data: …\n\n")` sends one chunk at once and
//   returns false once the client has gone (ctx.client_gone() tells the same later). When the
//   handler returns, the stream is ended and the Response it returns is ignored. To a HEAD
//   request only the headers go out, and write() returns false at once.
//
// HEAD: a GET route also answers HEAD, with the headers of its answer (Content-Length
//   included) and no body. A handler whose body is costly checks ctx.method() == "HEAD" after
//   its refusals and returns head_response(status, content type) without making the body.
//
// Taking over the connection (WebSocket): net.h gives the connection's Beast stream and the
//   parsed request (`upgrade(ctx)`); the handler then owns the socket until it returns, and
//   nothing more is written on the connection by the service.
//
// Every handler runs on its connection's strand. An exception that leaves a handler answers
// 500 (when nothing was sent yet) and never ends the service.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "server/service/app_state.h"

namespace server::service {

struct Response {
    unsigned status = 200;
    std::string content_type;  // empty: no Content-Type header
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
    // An answer to HEAD whose body was never made: it goes out without a length, which only
    // making the body would tell (RFC 9110 lets a HEAD answer leave it out).
    bool length_unknown = false;
};

inline constexpr std::string_view text_plain = "text/plain; charset=utf-8";
inline constexpr std::string_view application_json = "application/json";

// Plain text, "text/plain; charset=utf-8".
Response text_response(unsigned status, std::string body);
// Compact JSON text already written, "application/json".
Response json_response(unsigned status, std::string json);
// No body and no content type (204, 401, …).
Response empty_response(unsigned status);
// The answer to HEAD of a route whose GET body is costly to make (a rendered frame): GET's
// status and content type, and no length.
Response head_response(unsigned status, std::string content_type);

struct Connection;  // the open connection a request arrived on (net.h)

class Context {
public:
    Context(Connection& conn, AppState state, std::map<std::string, std::string, std::less<>> params);

    AppState state;

    std::string_view method() const;
    std::string_view path() const;   // the request path as sent, before "?"
    std::string_view query() const;  // the raw query string; holds the token: never log it
    std::optional<std::string_view> header(std::string_view name) const;
    const std::string& body() const;
    // A "{name}" segment of the route pattern, percent-decoded.
    std::string_view param(std::string_view name) const;

    // Streaming: headers with chunked transfer encoding, then one chunk per write. Both return
    // false when the client has gone.
    boost::asio::awaitable<bool> begin_stream(unsigned status, std::string_view content_type);
    boost::asio::awaitable<bool> write(std::string_view data);
    bool client_gone() const;

    // Watches the connection while the handler works without writing: once the client has
    // closed or reset it, client_gone() is true and the returned flag is set, for work on other
    // threads that nobody would wait for any more. The watch ends when the handler returns; a
    // client that sends more meanwhile (a next request) is not watched further.
    std::shared_ptr<const std::atomic<bool>> watch_client();

    Connection& connection() { return conn_; }

private:
    Connection& conn_;
    std::map<std::string, std::string, std::less<>> params_;
};

using Handler = boost::asio::awaitable<Response> (*)(Context&);

struct Route {
    std::string_view method;
    std::string_view pattern;
    Handler handler;
};

}  // namespace server::service
