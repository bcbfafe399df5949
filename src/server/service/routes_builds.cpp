// The WebSocket build channel: GET /ws. One connection task per socket sends the project's frame
// rate, starts and stops build runs on request, and forwards their messages, configuration
// changes and changed files to the client.
//
// The connection runs as a reader and a writer on the connection's strand. The reader takes the
// client's requests; everything the client is sent (build messages of the connection's runs,
// configuration changes and changed files) goes through one bounded queue of 64 messages in
// arrival order to the writer. Each time it wakes, the writer frames every message already
// queued into the socket's write buffer and lets the socket take them in one write; it waits
// only while that buffer is full (WsTransport). A slow client therefore slows the runs' readers
// down, while the configuration and changed-file subscriptions lose their oldest values instead
// of holding the broadcasts back.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/beast/websocket.hpp>

#include "base/log.h"
#include "server/lancher/kill_switch.h"
#include "server/lancher/messages.h"
#include "server/lancher/run_python.h"
#include "server/service/build_dir.h"
#include "server/service/client_msg.h"
#include "server/service/handlers.h"
#include "server/service/net.h"
#include "server/service/ws_transport.h"

namespace server::service {

namespace {

namespace websocket = beast::websocket;
using lancher::BuildChannel;
using lancher::BuildProcessMsg;
using WsStream = websocket::stream<WsTransport>;

constexpr std::string_view kTarget = "server::service";
constexpr size_t kBuildChannelCapacity = 64;
// A client message may be large (none is, but a script path is the client's to choose); past
// these limits the connection ends.
constexpr size_t kMaxMessage = size_t(64) << 20;
constexpr size_t kWriteBuffer = 131072;

// The opening-handshake checks, in order; the first that fails answers.
std::optional<Response> refuse_handshake(Context& ctx) {
    auto has_token = [](std::string_view value, std::string_view token) {
        // A comma-separated list of tokens, compared without regard to case.
        size_t start = 0;
        while (start <= value.size()) {
            size_t end = value.find(',', start);
            if (end == std::string_view::npos) end = value.size();
            std::string_view item = value.substr(start, end - start);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            if (beast::iequals(item, token)) return true;
            start = end + 1;
        }
        return false;
    };
    if (ctx.method() != "GET") return text_response(405, "Request method must be `GET`");
    if (!has_token(ctx.header("connection").value_or(""), "upgrade"))
        return text_response(400, "Connection header did not include 'upgrade'");
    if (!beast::iequals(ctx.header("upgrade").value_or(""), "websocket"))
        return text_response(400, "`Upgrade` header did not include 'websocket'");
    if (ctx.header("sec-websocket-version").value_or("") != "13")
        return text_response(400, "`Sec-WebSocket-Version` header did not include '13'");
    if (!ctx.header("sec-websocket-key")) return text_response(400, "`Sec-WebSocket-Key` header missing");
    return std::nullopt;
}

// Frames one message as one text frame into the transport's buffer (nothing is sent yet).
beast::error_code frame_message(WsStream& ws, const BuildProcessMsg& message) {
    std::string text = lancher::to_json(message);
    beast::error_code ec;
    ws.write(net::buffer(text), ec);
    return ec;
}

// Waits until the socket has taken everything framed so far.
net::awaitable<bool> flush(WsStream& ws) {
    auto [ec] = co_await ws.next_layer().async_flush(net::as_tuple(net::use_awaitable));
    co_return !ec;
}

// Hands what was framed to the socket; waits only while the write buffer is full.
net::awaitable<beast::error_code> send_framed(WsStream& ws) {
    WsTransport& transport = ws.next_layer();
    transport.start_writing();
    if (transport.buffered() > WsTransport::high_water && !transport.error()) {
        auto [ec] = co_await transport.async_wait_room(net::as_tuple(net::use_awaitable));
        co_return ec;
    }
    co_return transport.error();
}

// A send fails as a matter of course once the client has gone, having closed the WebSocket or
// the connection: that is worth a debug line only, any other failure a warning.
void log_send_failure(const beast::error_code& ec) {
    const bool client_gone = ec == websocket::error::closed || ec == net::error::operation_aborted ||
                             ec == net::error::broken_pipe || ec == net::error::connection_reset ||
                             ec == net::error::connection_aborted || ec == net::error::eof ||
                             ec == net::error::not_connected || ec == net::error::shut_down;
    if (client_gone) VL_DEBUG(kTarget, "WebSocket send failed - exiting handle_socket");
    else VL_WARN(kTarget, "WebSocket send failed - exiting handle_socket");
}

// Forwards one broadcast subscription into the connection's queue until it is cancelled, the
// channel closes or the queue is closed. Lost values (lag) are skipped without a word.
template <class T, class Convert>
net::awaitable<void> forward(Receiver<T> rx, std::shared_ptr<BuildChannel> out, Convert convert) {
    for (;;) {
        auto r = co_await rx.recv();
        if (std::holds_alternative<Closed>(r)) co_return;
        if (std::holds_alternative<Lagged>(r)) continue;
        BuildProcessMsg message = convert(std::get<T>(r));
        auto [ec] = co_await out->async_send(boost::system::error_code{}, std::move(message),
                                             net::as_tuple(net::use_awaitable));
        if (ec) co_return;
    }
}

// The prologue of a run: the configured path against the project directory; none when the
// project has none or the current directory cannot be read.
std::optional<std::filesystem::path> prologue_path(const std::optional<std::string>& configured) {
    if (!configured) return std::nullopt;
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return cwd / *configured;  // an absolute prologue replaces the directory
}

// What the reader and the writer share.
struct SocketState {
    SocketState(WsStream& s, AppState st, const net::any_io_executor& ex)
        : executor(ex), ws(s), state(std::move(st)), out(std::make_shared<BuildChannel>(ex, kBuildChannelCapacity)), kill(ex),
          writer_done(ex, net::steady_timer::time_point::max()) {}
    net::any_io_executor executor;  // the connection's strand
    WsStream& ws;
    AppState state;
    std::shared_ptr<BuildChannel> out;  // the runs' and subscriptions' messages to the client
    lancher::KillSwitch kill;           // reaches the runs of this connection
    bool ended = false;                 // one side has ended the connection
    bool writer_running = false;
    net::steady_timer writer_done;  // cancelled when the writer returns
};

void start_run(SocketState& c, client::Run run) {
    VL_INFO(kTarget, "received Run request", {"path", run.path}, {"is_debug", run.debug});
    size_t killed = c.kill.send();
    VL_DEBUG(kTarget, "sent kill signal", {"killed_receivers", killed});
    lancher::KillReceiver receiver = c.kill.subscribe();  // after the signal: it cannot reach the new run
    config::ProjectConfig config = c.state.config->copy();
    lancher::RunRequest request{std::move(run.path), prologue_path(config.prologue), config.fps, run.debug};
    lancher::RunContext context{build_dir(), [slot = c.state.animation](AnimationPtr anim) { slot->replace(std::move(anim)); }};
    VL_DEBUG(kTarget, "subscribed new kill_rx, spawning run_python");
    // On the connection's strand: a run's readers hand lines to the writer without waking
    // another thread for each of them.
    net::co_spawn(c.executor,
                  lancher::run_python(std::move(request), std::move(context), c.out, std::move(receiver)),
                  [](std::exception_ptr e) {
                      if (e) VL_ERROR("server::lancher", "build run failed");
                  });
}

net::awaitable<void> read_requests(SocketState& c) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await c.ws.async_read(buffer, net::as_tuple(net::use_awaitable));
        if (ec) {
            if (!c.ended) VL_INFO(kTarget, "WebSocket closed or errored - exiting handle_socket");
            co_return;
        }
        if (c.ended) co_return;
        if (c.ws.got_text()) {
            std::string text = beast::buffers_to_string(buffer.data());
            if (auto msg = parse_client_msg(text)) {
                if (auto* run = std::get_if<client::Run>(&*msg)) {
                    start_run(c, std::move(*run));
                } else {
                    VL_INFO(kTarget, "received Terminate request");
                    c.kill.send();
                }
            }
        }
        buffer.consume(buffer.size());
    }
}

// The next queued message when one is waiting.
std::optional<BuildProcessMsg> take_ready(BuildChannel& out) {
    std::optional<BuildProcessMsg> ready;
    out.try_receive([&](boost::system::error_code ec, BuildProcessMsg m) {
        if (!ec) ready = std::move(m);
    });
    return ready;
}

net::awaitable<void> write_messages(SocketState& c) {
    for (;;) {
        std::optional<BuildProcessMsg> next = take_ready(*c.out);
        if (!next) {
            auto [ec, m] = co_await c.out->async_receive(net::as_tuple(net::use_awaitable));
            if (ec) co_return;
            next = std::move(m);
        }
        if (c.ended) co_return;
        // This message and every one already waiting behind it go out together.
        beast::error_code failure;
        while (next) {
            const BuildProcessMsg& message = *next;
            if (std::holds_alternative<lancher::msg::Output>(message) ||
                std::holds_alternative<lancher::msg::Error>(message) ||
                std::holds_alternative<lancher::msg::Tree>(message) || std::holds_alternative<lancher::msg::Done>(message))
                VL_DEBUG(kTarget, "forwarding message to WebSocket", {"kind", lancher::kind_of(message)});
            failure = frame_message(c.ws, message);
            if (failure || c.ws.next_layer().buffered() > WsTransport::high_water) break;
            next = take_ready(*c.out);
        }
        if (!failure) failure = co_await send_framed(c.ws);
        if (failure) {
            if (!c.ended) log_send_failure(failure);
            co_return;
        }
    }
}

}  // namespace

net::awaitable<void> handle_socket(WsStream& ws, AppState state) {
    VL_INFO(kTarget, "WebSocket connection established");
    auto ex = co_await net::this_coro::executor;
    SocketState c(ws, std::move(state), ex);
    Receiver<config::ProjectConfig> config_rx = c.state.config_tx.subscribe();
    Receiver<std::string> file_rx = c.state.file_tx.subscribe();
    BuildProcessMsg first = lancher::msg::Config{c.state.config->copy().fps};
    if (frame_message(ws, first) || !co_await flush(ws)) co_return;

    // The signals live until both forwarders have ended: a cancelled operation still touches
    // its slot when it completes.
    auto stop_forwarders = std::make_shared<std::array<net::cancellation_signal, 2>>();
    net::co_spawn(ex,
                  forward(std::move(config_rx), c.out,
                          [](const config::ProjectConfig& cfg) { return BuildProcessMsg(lancher::msg::Config{cfg.fps}); }),
                  net::bind_cancellation_slot((*stop_forwarders)[0].slot(), [stop_forwarders](std::exception_ptr) {}));
    net::co_spawn(ex,
                  forward(std::move(file_rx), c.out,
                          [](const std::string& path) { return BuildProcessMsg(lancher::msg::FileChanged{path}); }),
                  net::bind_cancellation_slot((*stop_forwarders)[1].slot(), [stop_forwarders](std::exception_ptr) {}));
    c.writer_running = true;
    net::co_spawn(ex, write_messages(c), [&c](std::exception_ptr) {
        c.writer_running = false;
        if (!c.ended) {  // a failed send ends the connection: the reader's read fails next
            c.ended = true;
            beast::error_code ignored;
            beast::get_lowest_layer(c.ws).socket().close(ignored);
        }
        c.writer_done.cancel();
    });

    // The writer and the forwarders refer to `c`: whatever happens to the reader, the end below
    // runs before `c` goes.
    try {
        co_await read_requests(c);
    } catch (const std::exception& e) {
        VL_ERROR(kTarget, "WebSocket connection failed", {"error", e.what()});
    } catch (...) {
        VL_ERROR(kTarget, "WebSocket connection failed");
    }

    // End of the connection: its runs are killed (the kill switch goes), senders waiting for room
    // in the queue are woken and fail, what was queued is dropped and later sends fail at once
    // (the queue is emptied and closed), the subscriptions are dropped.
    c.ended = true;
    c.out->reset();  // wakes the waiting senders with an error and drops the queued messages
    c.out->close();
    for (auto& stop : *stop_forwarders) stop.emit(net::cancellation_type::terminal);
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    while (c.writer_running) co_await c.writer_done.async_wait(net::as_tuple(net::use_awaitable));
}

net::awaitable<Response> ws_handler(Context& ctx) {
    if (auto refusal = refuse_handshake(ctx)) co_return *refusal;
    Upgrade up = upgrade(ctx);
    // A frame that came in the same segment as the handshake is already in the HTTP reader's
    // buffer: the WebSocket reads it first.
    std::string read_first = beast::buffers_to_string(up.buffer.data());
    up.buffer.consume(up.buffer.size());
    WsStream ws(std::move(up.stream), std::move(read_first));
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws.read_message_max(kMaxMessage);
    ws.write_buffer_bytes(kWriteBuffer);
    ws.auto_fragment(false);  // one message, one frame
    auto [ec] = co_await ws.async_accept(up.request, net::as_tuple(net::use_awaitable));
    if (ec) co_return Response{};
    co_await handle_socket(ws, ctx.state);
    co_return Response{};
}

}  // namespace server::service
