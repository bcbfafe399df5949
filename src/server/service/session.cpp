#include "server/service/session.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <exception>

#include <boost/asio/as_tuple.hpp>

#include "base/log.h"
#include "server/service/requests.h"
#include "server/service/router.h"
#include "server/service/static_files.h"

namespace server::service {

namespace {

constexpr auto idle_timeout = std::chrono::seconds(120);
constexpr auto as_tuple = net::as_tuple(net::use_awaitable);

// Writes a whole answer; false when the client has gone. Takes the answer by reference: a
// temporary inside a co_await expression is mishandled by g++ 12 (see blocking.h).
net::awaitable<bool> write_response(Connection& c, Response& res, bool keep_alive, bool head) {
    http::response<http::string_body> out{static_cast<http::status>(res.status), c.request.version()};
    out.keep_alive(keep_alive);
    if (!res.content_type.empty()) out.set(http::field::content_type, res.content_type);
    for (auto& [name, value] : res.headers) out.set(name, value);
    const size_t length = res.body.size();
    if (!head) out.body() = std::move(res.body);
    out.content_length(length);
    // A HEAD answer carries the length of the body it leaves out.
    http::response_serializer<http::string_body> sr{out};
    if (head) {
        auto [ec, n] = co_await http::async_write_header(c.stream, sr, as_tuple);
        co_return !ec;
    }
    auto [ec, n] = co_await http::async_write(c.stream, sr, as_tuple);
    co_return !ec;
}

// Closing with request bytes still unread makes the kernel reset the connection, and the
// client may lose the answer it was sent. So: stop sending, then read and drop what is still
// coming for a short while.
net::awaitable<void> linger_close(Connection& c) {
    beast::error_code ignored;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    c.stream.expires_after(std::chrono::seconds(5));
    char sink[16384];
    size_t drained = 0;
    while (drained < 64 * body_limit) {
        auto [ec, n] = co_await c.stream.async_read_some(net::buffer(sink), as_tuple);
        if (ec) break;
        drained += n;
    }
}

net::awaitable<Response> call_handler(const Route& route, Context& ctx) {
    try {
        co_return co_await route.handler(ctx);
    } catch (const std::exception& e) {
        VL_ERROR("server::service", "request handler failed", {"route", route.pattern}, {"error", e.what()});
    } catch (...) {
        VL_ERROR("server::service", "request handler failed", {"route", route.pattern});
    }
    co_return text_response(500, "internal server error");
}

}  // namespace

Context::Context(Connection& conn, AppState s, std::map<std::string, std::string, std::less<>> params)
    : state(std::move(s)), conn_(conn), params_(std::move(params)) {}

std::string_view Context::method() const {
    auto m = conn_.request.method_string();
    return {m.data(), m.size()};
}
std::string_view Context::path() const { return conn_.path; }
std::string_view Context::query() const { return conn_.query; }
std::optional<std::string_view> Context::header(std::string_view name) const {
    auto it = conn_.request.find(beast::string_view(name.data(), name.size()));
    if (it == conn_.request.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}
const std::string& Context::body() const { return conn_.request.body(); }
std::string_view Context::param(std::string_view name) const {
    auto it = params_.find(name);
    return it == params_.end() ? std::string_view() : std::string_view(it->second);
}

net::awaitable<bool> Context::begin_stream(unsigned status, std::string_view content_type) {
    http::response<http::empty_body> res{static_cast<http::status>(status), conn_.request.version()};
    res.set(http::field::content_type, beast::string_view(content_type.data(), content_type.size()));
    res.set(http::field::cache_control, "no-cache");
    res.keep_alive(conn_.request.keep_alive());
    res.chunked(true);
    conn_.streaming = true;
    http::response_serializer<http::empty_body> sr{res};
    auto [ec, n] = co_await http::async_write_header(conn_.stream, sr, as_tuple);
    if (ec) conn_.gone = true;
    co_return !conn_.gone;
}

net::awaitable<bool> Context::write(std::string_view data) {
    if (conn_.gone) co_return false;
    if (data.empty()) co_return true;  // an empty chunk would end the body
    auto chunk = http::make_chunk(net::buffer(data.data(), data.size()));
    auto [ec, n] = co_await net::async_write(conn_.stream, chunk, as_tuple);
    if (ec) conn_.gone = true;
    co_return !conn_.gone;
}

bool Context::client_gone() const {
    return conn_.gone || (conn_.watch && conn_.watch->gone->load(std::memory_order_relaxed));
}

namespace {

// Waits until the socket is readable, then looks without reading: the end of the stream or an
// error means the client has gone; bytes (a next request) end the watch.
void watch_socket(tcp::socket& socket, std::shared_ptr<ClientWatch> watch) {
    socket.async_wait(tcp::socket::wait_read, [&socket, watch](const boost::system::error_code& ec) {
        if (!watch->active) return;  // the handler has returned; the socket may be gone
        if (ec) {
            if (ec != net::error::operation_aborted) watch->gone->store(true);
            return;
        }
        char byte;
        ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            watch->gone->store(true);
        } else if (n < 0) {
            watch_socket(socket, watch);
        }
    });
}

}  // namespace

std::shared_ptr<const std::atomic<bool>> Context::watch_client() {
    if (!conn_.watch) {
        conn_.watch = std::make_shared<ClientWatch>();
        watch_socket(conn_.stream.socket(), conn_.watch);
    }
    return conn_.watch->gone;
}

net::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const ServiceSetup> setup) {
    Connection c{beast::tcp_stream(std::move(socket)), {}, {}, {}, {}};
    for (;;) {
        http::request_parser<http::string_body> parser;
        // No limit while the header is read, so a too long body is refused with 413 after the
        // route's own refusals (405, 401) rather than failing the header.
        parser.body_limit(boost::none);
        c.stream.expires_after(idle_timeout);
        auto [ec, n] = co_await http::async_read_header(c.stream, c.buffer, parser, as_tuple);
        if (ec) {
            if (ec == http::error::header_limit) {
                c.request = {};
                c.request.version(11);
                Response too_large = empty_response(431);
                co_await write_response(c, too_large, false, false);
            }
            break;
        }
        const auto& header = parser.get();
        const std::string_view target(header.target().data(), header.target().size());
        const size_t qmark = target.find('?');
        c.path = std::string(target.substr(0, qmark));
        c.query = qmark == std::string_view::npos ? std::string() : std::string(target.substr(qmark + 1));
        const std::string method(header.method_string());
        const bool head = method == "HEAD";
        bool keep_alive = header.keep_alive();
        c.request.version(header.version());  // early answers are written in the request's version

        RouteMatch match = match_route(*setup->routes, method, c.path);
        std::optional<Response> early;
        if (!match.allowed.empty() && !match.route) {
            early = empty_response(405);
            std::string allow;
            for (auto m : match.allowed) allow += (allow.empty() ? "" : ",") + std::string(m);
            early->headers.emplace_back("Allow", allow);
        } else if (match.route) {
            early = auth_layer(setup->state, c.query);
        }
        if (early) {
            // The unread body makes the connection unusable for a next request.
            const bool unread = !parser.is_done();
            if (unread) keep_alive = false;
            const bool written = co_await write_response(c, *early, keep_alive, head);
            if (written && unread) co_await linger_close(c);
            if (!written || !keep_alive) break;
            continue;
        }

        if (auto length = parser.content_length(); length && *length > body_limit) {
            Response too_long = text_response(413, std::string(body_limit_text));
            if (co_await write_response(c, too_long, false, head)) co_await linger_close(c);
            break;
        }
        parser.body_limit(body_limit);  // bounds a chunked body as it comes
        if (!parser.is_done()) {
            if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
                http::response<http::empty_body> cont{http::status::continue_, 11};
                auto [wec, wn] = co_await http::async_write(c.stream, cont, as_tuple);
                if (wec) break;
            }
            auto [rec, rn] = co_await http::async_read(c.stream, c.buffer, parser, as_tuple);
            if (rec == http::error::body_limit) {
                Response too_long = text_response(413, std::string(body_limit_text));
                if (co_await write_response(c, too_long, false, head)) co_await linger_close(c);
                break;
            }
            if (rec) break;
        }
        c.request = parser.release();
        c.stream.expires_never();

        if (!match.route) {
            StaticRequest sreq{method, c.path, c.query, std::nullopt};
            if (auto it = c.request.find(http::field::range); it != c.request.end())
                sreq.range = std::string_view(it->value().data(), it->value().size());
            Response res = serve_static(*setup->web_dir, sreq);
            if (!co_await write_response(c, res, keep_alive, head) || !keep_alive) break;
            continue;
        }

        Context ctx(c, setup->state, std::move(match.params));
        Response res = co_await call_handler(*match.route, ctx);
        if (c.watch) {
            c.watch->active = false;
            if (!c.taken) {
                beast::error_code ignored;
                c.stream.socket().cancel(ignored);
            }
            c.watch.reset();
        }
        if (c.taken) break;
        if (c.streaming) {
            if (c.gone) break;
            auto last = http::make_chunk_last();
            auto [wec, wn] = co_await net::async_write(c.stream, last, as_tuple);
            c.streaming = false;
            if (wec || !keep_alive) break;
            continue;
        }
        if (!co_await write_response(c, res, keep_alive, head) || !keep_alive) break;
    }
    if (!c.taken) {
        beast::error_code ignored;
        c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
}

}  // namespace server::service
