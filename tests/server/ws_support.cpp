/*
 * Gives tests a blocking WebSocket client on top of Beast. Sends are synchronous, while a read is
 * an asynchronous operation run on the client's own io_context for a limited time, so it can time
 * out and be picked up again by the next call. The read's progress is kept in Impl between calls,
 * and nothing advances it except a thread inside read. The build helpers at the end are loops over
 * read that filter messages and stop at the final one.
 */
#include "server/ws_support.h"

#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace server::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct WsClient::Impl {
    // Declared before the stream, which is built on it and must be destroyed first.
    net::io_context io;
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer buffer;
    bool pending = false;  // a read is under way
    bool done = false;     // ... and has completed
    beast::error_code result;
    bool closed = false;
};

WsClient::WsClient(uint16_t port, std::string_view target) : impl_(std::make_unique<Impl>()) {
    beast::error_code ec;
    impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) impl_->ws.handshake("127.0.0.1:" + std::to_string(port), std::string(target), ec);
    if (ec) throw std::runtime_error("WebSocket connect failed: " + ec.message());
}

// Defined here because unique_ptr needs the complete Impl to delete it.
WsClient::~WsClient() = default;

void WsClient::send_text(std::string_view text) {
    impl_->ws.text(true);
    impl_->ws.write(net::buffer(text.data(), text.size()));
}

void WsClient::send_binary(std::string_view bytes) {
    impl_->ws.binary(true);
    impl_->ws.write(net::buffer(bytes.data(), bytes.size()));
}

void WsClient::send_fragmented(std::string_view text, size_t frame_size) {
    impl_->ws.text(true);
    beast::error_code ec;
    // Ten bytes with a frame_size of 4 go out as 4, 4 and 2, and only the last frame is marked
    // final. Empty text sends nothing, and frame_size must be above zero for the loop to advance.
    // An error ends the loop without being reported.
    for (size_t off = 0; off < text.size() && !ec; off += frame_size) {
        size_t n = std::min(frame_size, text.size() - off);
        impl_->ws.write_some(off + n == text.size(), net::buffer(text.data() + off, n), ec);
    }
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds timeout) {
    Impl& s = *impl_;
    if (s.closed) return std::nullopt;
    // A stream allows one outstanding read, so after a timeout the earlier one is waited for
    // instead of starting another.
    if (!s.pending) {
        s.pending = true;
        s.done = false;
        s.ws.async_read(s.buffer, [&s](beast::error_code ec, size_t) {
            s.result = ec;
            s.done = true;
        });
    }
    // Once the context runs out of work it counts as stopped, and run_for would return immediately
    // without this.
    s.io.restart();
    s.io.run_for(timeout);
    if (!s.done) return std::nullopt;
    s.pending = false;
    if (s.result) {
        s.closed = true;
        return std::nullopt;
    }
    std::string message = beast::buffers_to_string(s.buffer.data());
    // Emptied after copying, since the next read appends to whatever the buffer still holds.
    s.buffer.consume(s.buffer.size());
    return message;
}

std::vector<std::string> WsClient::read_until(bool (*is_last)(const std::string&), std::chrono::milliseconds timeout) {
    std::vector<std::string> messages;
    // The timeout starts afresh for each message, so the whole call may take several times as
    // long.
    while (auto m = read(timeout)) {
        messages.push_back(std::move(*m));
        if (is_last(messages.back())) break;
    }
    return messages;
}

bool WsClient::closed() const { return impl_->closed; }

void WsClient::close() {
    beast::error_code ec;
    impl_->ws.close(websocket::close_code::normal, ec);
    impl_->closed = true;
}

void WsClient::drop() {
    beast::error_code ec;
    // Errors are ignored here, as the peer may already have gone.
    impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    impl_->ws.next_layer().close(ec);
    impl_->closed = true;
}

// Searching back from position 0 tests the prefix only, so "type" must come first and be written
// without spaces.
bool is_done(const std::string& message) { return message.rfind(R"({"type":"done")", 0) == 0; }

std::optional<std::string> read_build(WsClient& ws, std::chrono::milliseconds timeout) {
    while (auto m = ws.read(timeout)) {
        // Each skipped report also restarts the timeout.
        if (!m->starts_with(R"({"type":"file_changed")")) return m;
    }
    return std::nullopt;
}

std::vector<std::string> read_build_until_done(WsClient& ws) {
    std::vector<std::string> messages;
    while (auto m = read_build(ws)) {
        messages.push_back(*m);
        if (is_done(*m)) break;
    }
    return messages;
}

}  // namespace server::testing
