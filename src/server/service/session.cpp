#include "server/service/session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include <boost/asio/as_tuple.hpp>

#include "base/log.h"
#include "server/runtime/blocking.h"
#include "server/service/requests.h"
#include "server/service/router.h"
#include "server/service/static_files.h"

namespace server::service {

namespace {

// Static files are sent in pieces of this size: a slow reader holds one piece, not the file.
constexpr size_t file_piece_bytes = 128 * 1024;
constexpr auto as_tuple = net::as_tuple(net::use_awaitable);

// Writes all of `buffers`. Each step has the idle timeout to make progress; when it passes the
// stream is closed. False when the client has gone (or the write timed out).
template <class Buffers>
net::awaitable<bool> write_with_progress(Connection& c, const Buffers& buffers) {
    beast::buffers_suffix<Buffers> rest(buffers);
    while (beast::buffer_bytes(rest) > 0) {
        c.stream.expires_after(c.idle_timeout);
        auto [ec, n] = co_await c.stream.async_write_some(rest, as_tuple);
        if (ec) co_return false;
        rest.consume(n);
    }
    c.stream.expires_never();
    co_return true;
}

// Writes what the serializer holds (the header only, with `header_only`), under the same
// progress rule.
template <class Serializer>
net::awaitable<bool> write_message(Connection& c, Serializer& sr, bool header_only) {
    if (header_only) sr.split(true);
    auto done = [&] { return header_only ? sr.is_header_done() : sr.is_done(); };
    while (!done()) {
        c.stream.expires_after(c.idle_timeout);
        auto [ec, n] = co_await http::async_write_some(c.stream, sr, as_tuple);
        if (ec) co_return false;
    }
    c.stream.expires_never();
    co_return true;
}

template <class Message>
void set_headers(Message& out, const Response& res, bool keep_alive) {
    out.keep_alive(keep_alive);
    if (!res.content_type.empty()) out.set(http::field::content_type, res.content_type);
    for (auto& [name, value] : res.headers) out.set(name, value);
}

// Writes a whole answer; false when the client has gone. Takes the answer by reference: a
// temporary inside a co_await expression is mishandled by g++ 12 (see server/runtime/blocking.h).
net::awaitable<bool> write_response(Connection& c, Response& res, bool keep_alive, bool head) {
    http::response<http::string_body> out{static_cast<http::status>(res.status), c.request.version()};
    set_headers(out, res, keep_alive);
    const size_t length = res.body.size();
    if (!head) out.body() = std::move(res.body);
    // A HEAD answer carries the length of the body it leaves out, when that body was made.
    if (!head || !res.length_unknown) out.content_length(length);
    http::response_serializer<http::string_body> sr{out};
    co_return co_await write_message(c, sr, head);
}

// Writes a static file's answer: the header, then the file read and sent piece by piece on the
// blocking pool. False when the client has gone or the file can no longer give the bytes its
// header announced (the connection must then end).
net::awaitable<bool> write_static(Connection& c, StaticAnswer& answer, bool keep_alive, bool head) {
    if (!answer.file) co_return co_await write_response(c, answer.response, keep_alive, head);
    http::response<http::empty_body> out{static_cast<http::status>(answer.response.status), c.request.version()};
    set_headers(out, answer.response, keep_alive);
    out.content_length(answer.length);
    http::response_serializer<http::empty_body> sr{out};
    if (!co_await write_message(c, sr, true)) co_return false;
    if (head) co_return true;
    auto piece = std::make_shared<std::vector<char>>(std::min<uint64_t>(file_piece_bytes, answer.length));
    const int fd = answer.file.get();
    for (uint64_t sent = 0; sent < answer.length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece->size(), answer.length - sent));
        const off_t at = static_cast<off_t>(answer.offset + sent);
        auto job = [piece, fd, want, at] {
            ssize_t n;
            do n = ::pread(fd, piece->data(), want, at);
            while (n < 0 && errno == EINTR);
            return n;
        };
        const ssize_t got = co_await runtime::run_blocking(std::move(job));
        if (got <= 0) co_return false;  // the file shrank or cannot be read
        if (!co_await write_with_progress(c, net::buffer(piece->data(), static_cast<size_t>(got)))) co_return false;
        sent += static_cast<uint64_t>(got);
    }
    co_return true;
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

// The parse errors of a request whose framing is broken (RFC 9112): a malformed start or header
// line, obs-fold, lengths that conflict, a bad chunk. Such a request is answered 400 and the
// connection ends, since where its body ends (and a next request starts) is unknown.
bool is_framing_error(const beast::error_code& ec) {
    if (ec.category() != make_error_code(http::error::bad_method).category()) return false;
    switch (static_cast<http::error>(ec.value())) {
        case http::error::bad_line_ending:
        case http::error::bad_method:
        case http::error::bad_target:
        case http::error::bad_version:
        case http::error::bad_field:
        case http::error::bad_value:
        case http::error::bad_content_length:
        case http::error::bad_transfer_encoding:
        case http::error::bad_chunk:
        case http::error::bad_chunk_extension:
        case http::error::bad_obs_fold:
        case http::error::multiple_content_length:
            return true;
        default:
            return false;
    }
}

// Requests whose header is longer are refused with 431 (Beast's parser's default bound).
constexpr size_t header_limit = 8192;

// Reads until the buffer holds a whole request header, or more than a header may hold; the
// read's failure otherwise (the end of the stream: the client has closed, with no whole request
// sent). Beast unfolds obs-fold while it parses, so folded lines are looked for in the raw header
// first.
//
// After a failure nothing may read the stream again: once a read has met the end of the stream,
// Asio's epoll reactor tries the socket again only on new readiness, which never comes, so a
// second read would wait out the idle timeout with the connection held open.
net::awaitable<beast::error_code> read_raw_header(Connection& c) {
    for (;;) {
        const std::string_view have(static_cast<const char*>(c.buffer.data().data()), c.buffer.size());
        if (have.find("\r\n\r\n") != std::string_view::npos || have.size() > header_limit)
            co_return beast::error_code{};
        auto [ec, n] = co_await c.stream.async_read_some(c.buffer.prepare(4096), as_tuple);
        if (ec) co_return ec;
        c.buffer.commit(n);
    }
}

// A header line that begins with a space or a tab continues the line before it (obs-fold),
// which RFC 9112 lets a server refuse; so does it for a space or tab before the first field.
bool has_obs_fold(const beast::flat_buffer& buffer) {
    std::string_view have(static_cast<const char*>(buffer.data().data()), buffer.size());
    have = have.substr(0, have.find("\r\n\r\n"));
    for (size_t at = have.find("\r\n"); at != std::string_view::npos; at = have.find("\r\n", at + 2)) {
        if (at + 2 < have.size() && (have[at + 2] == ' ' || have[at + 2] == '\t')) return true;
    }
    return false;
}

// Beast reads a body only when chunked is the last transfer coding, and takes any other
// Transfer-Encoding as a request without a body. This service decodes chunked alone: a request
// with any other list is refused, 501 for codings it does not know ahead of a final chunked
// (RFC 9112), else 400.
std::optional<Response> transfer_coding_refusal(const http::fields& fields, bool parser_chunked) {
    if (fields.count(http::field::transfer_encoding) == 0) return std::nullopt;
    std::vector<std::string_view> codings;
    for (auto [it, end] = fields.equal_range(http::field::transfer_encoding); it != end; ++it) {
        const std::string_view value(it->value().data(), it->value().size());
        for (size_t at = 0; at <= value.size();) {
            size_t comma = value.find(',', at);
            if (comma == std::string_view::npos) comma = value.size();
            std::string_view coding = value.substr(at, comma - at);
            while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
            while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
            if (!coding.empty()) codings.push_back(coding);  // empty list elements are allowed
            at = comma + 1;
        }
    }
    auto chunked = [](std::string_view c) { return beast::iequals(c, "chunked"); };
    const auto chunked_count = std::count_if(codings.begin(), codings.end(), chunked);
    if (codings.size() == 1 && chunked_count == 1 && parser_chunked) return std::nullopt;
    if (chunked_count == 1 && chunked(codings.back()) && parser_chunked)
        return text_response(501, "unsupported transfer coding");
    return text_response(400, "malformed request: invalid Transfer-Encoding");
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
    // A HEAD answer is the header alone: write() sends nothing and no last chunk follows.
    http::response_serializer<http::empty_body> sr{res};
    if (!co_await write_message(conn_, sr, true)) conn_.gone = true;
    co_return !conn_.gone;
}

net::awaitable<bool> Context::write(std::string_view data) {
    if (conn_.gone || conn_.request.method() == http::verb::head) co_return false;
    if (data.empty()) co_return true;  // an empty chunk would end the body
    auto chunk = http::make_chunk(net::buffer(data.data(), data.size()));
    if (!co_await write_with_progress(conn_, chunk)) conn_.gone = true;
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
    c.idle_timeout = setup->idle_timeout;
    for (;;) {
        http::request_parser<http::string_body> parser;
        // No limit while the header is read, so a too long body is refused with 413 after the
        // route's own refusals (405, 401) rather than failing the header.
        parser.body_limit(boost::none);
        c.stream.expires_after(c.idle_timeout);
        if (co_await read_raw_header(c)) break;  // closed, reset or timed out before a whole header
        if (has_obs_fold(c.buffer)) {
            c.request = {};
            c.request.version(11);
            Response bad = text_response(400, "malformed request: obs-fold");
            if (co_await write_response(c, bad, false, false)) co_await linger_close(c);
            break;
        }
        parser.header_limit(header_limit);
        auto [ec, n] = co_await http::async_read_header(c.stream, c.buffer, parser, as_tuple);
        if (ec) {
            c.request = {};
            c.request.version(11);
            if (ec == http::error::header_limit) {
                Response too_large = empty_response(431);
                co_await write_response(c, too_large, false, false);
            } else if (is_framing_error(ec)) {
                Response bad = text_response(400, "malformed request: " + ec.message());
                if (co_await write_response(c, bad, false, false)) co_await linger_close(c);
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
        if (auto refusal = transfer_coding_refusal(header, parser.chunked())) {
            if (co_await write_response(c, *refusal, false, head)) co_await linger_close(c);
            break;
        }

        RouteMatch match = match_route(setup->routes, method, c.path);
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
                http::response_serializer<http::empty_body> sr{cont};
                if (!co_await write_message(c, sr, false)) break;
            }
            auto [rec, rn] = co_await http::async_read(c.stream, c.buffer, parser, as_tuple);
            if (rec == http::error::body_limit) {
                Response too_long = text_response(413, std::string(body_limit_text));
                if (co_await write_response(c, too_long, false, head)) co_await linger_close(c);
                break;
            }
            if (is_framing_error(rec)) {
                Response bad = text_response(400, "malformed request: " + rec.message());
                if (co_await write_response(c, bad, false, head)) co_await linger_close(c);
                break;
            }
            if (rec) break;
        }
        c.request = parser.release();
        c.stream.expires_never();

        if (!match.route) {
            std::optional<std::string> range;
            if (auto it = c.request.find(http::field::range); it != c.request.end()) range = std::string(it->value());
            // Opening the file is file access: on the blocking pool, like every read of it.
            auto job = [setup, method, path = c.path, query = c.query, range] {
                StaticRequest request{method, path, query, std::nullopt};
                if (range) request.range = *range;
                return serve_static(setup->web_dir, request);
            };
            StaticAnswer answer = co_await runtime::run_blocking(std::move(job));
            if (!co_await write_static(c, answer, keep_alive, head) || !keep_alive) break;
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
            if (head) {
                c.streaming = false;
                if (!keep_alive) break;
                continue;
            }
            auto last = http::make_chunk_last();
            const bool ended = co_await write_with_progress(c, last);
            c.streaming = false;
            if (!ended || !keep_alive) break;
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
