#pragma once
// The byte stream beneath the build channel's WebSocket: the connection's TCP stream, with
//  - the bytes the HTTP reader had already taken in past the upgrade request, which are read
//    first (a client may send its first frame in the same segment as the handshake);
//  - writes gathered in a buffer: the connection's writer frames messages into it as they come
//    and starts the socket write, which takes everything gathered meanwhile when it goes on. The
//    WebSocket layer's own writes (the handshake answer, pongs, the closing handshake) start a
//    write at once. Above the high-water mark a write completes, and a wait for room ends, only
//    once the socket has taken enough, so a peer that never reads holds up its own connection
//    instead of the service's memory.
// Include it only in .cpp files of the service.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace server::service {

class WsTransport {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;
    using next_layer_type = boost::beast::tcp_stream;
    using error_code = boost::system::error_code;

    // Above this many buffered bytes a write waits for the socket.
    static constexpr size_t high_water = 256 * 1024;

    WsTransport(boost::beast::tcp_stream&& stream, std::string read_first)
        : stream_(std::move(stream)), state_(std::make_shared<State>(stream_.get_executor())) {
        state_->stream = &stream_;
        // Writes are tried at once and never block: what the socket does not take is written
        // asynchronously.
        error_code ignored;
        stream_.socket().non_blocking(true, ignored);
        state_->read_first = std::move(read_first);
    }
    ~WsTransport() { state_->stream = nullptr; }
    WsTransport(const WsTransport&) = delete;
    WsTransport& operator=(const WsTransport&) = delete;

    executor_type get_executor() noexcept { return stream_.get_executor(); }
    next_layer_type& next_layer() noexcept { return stream_; }

    // Bytes written but not yet taken by the socket.
    size_t buffered() const { return state_->buffered(); }
    // The first failed write to the socket, after which nothing more goes out; none so far.
    const error_code& error() const { return state_->error; }
    // Starts handing what was written to the socket, without waiting.
    void start_writing() { start_flush(state_); }

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(error_code, size_t)>(
            [this](auto h, const MutableBuffers& b) {
                std::string& first = state_->read_first;
                if (first.empty()) return stream_.async_read_some(b, std::move(h));
                size_t n = boost::asio::buffer_copy(b, boost::asio::buffer(first));
                first.erase(0, n);
                complete(std::move(h), error_code{}, n);
            },
            handler, buffers);
    }

    template <class MutableBuffers>
    size_t read_some(const MutableBuffers& buffers, error_code& ec) {
        std::string& first = state_->read_first;
        if (first.empty()) return stream_.socket().read_some(buffers, ec);
        ec = {};
        size_t n = boost::asio::buffer_copy(buffers, boost::asio::buffer(first));
        first.erase(0, n);
        return n;
    }
    template <class MutableBuffers>
    size_t read_some(const MutableBuffers& buffers) {
        error_code ec;
        size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    // Takes all of `buffers` into the buffer without writing; flush() hands it to the socket.
    // Fails once a write to the socket has failed.
    template <class ConstBuffers>
    size_t write_some(const ConstBuffers& buffers, error_code& ec) {
        ec = state_->error;
        if (ec) return 0;
        return append(buffers);
    }
    template <class ConstBuffers>
    size_t write_some(const ConstBuffers& buffers) {
        error_code ec;
        size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    // Takes all of `buffers` and starts writing at once.
    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(error_code, size_t)>(
            [this](auto h, const ConstBuffers& b) {
                if (state_->error) return complete(std::move(h), state_->error, size_t{0});
                size_t n = append(b);
                start_flush(state_);
                if (buffered() <= high_water) return complete(std::move(h), error_code{}, n);
                state_->parked.push_back({std::move(h), n});
            },
            handler, buffers);
    }

    // Completes once the buffer is at or below the high-water mark, or a write failed.
    template <class Handler>
    auto async_wait_room(Handler&& handler) {
        return async_wait_for(std::forward<Handler>(handler), &State::room,
                              [](const State& s) { return s.buffered() <= high_water; });
    }

    // Completes once everything written so far has been taken by the socket, or a write failed.
    template <class Handler>
    auto async_flush(Handler&& handler) {
        return async_wait_for(std::forward<Handler>(handler), &State::flushed,
                              [](const State& s) { return s.buffered() == 0; });
    }

private:
    struct ParkedWrite {
        boost::asio::any_completion_handler<void(error_code, size_t)> handler;
        size_t bytes;
    };
    using Waiters = std::vector<boost::asio::any_completion_handler<void(error_code)>>;
    // What a write under way needs after this object has gone.
    struct State {
        explicit State(executor_type ex) : executor(std::move(ex)) {}
        // Runs the completions of parked writes and flushes: the stream's executor, which is the
        // connection's strand, as for every operation on the connection.
        executor_type executor;
        boost::beast::tcp_stream* stream = nullptr;  // null once the transport has gone
        std::string read_first;
        std::string pending;    // taken, not yet handed to the socket
        std::string in_flight;  // being written
        bool writing = false;
        error_code error;  // the first failed write; every later write fails with it
        std::vector<ParkedWrite> parked;
        Waiters room;     // waits for room (async_wait_room)
        Waiters flushed;  // waits for an empty buffer (async_flush)

        size_t buffered() const { return pending.size() + in_flight.size(); }
    };

    // Runs `h` with `args` later on its executor, never inline.
    template <class Handler, class... Args>
    void complete(Handler&& h, Args... args) {
        auto ex = boost::asio::get_associated_executor(h, get_executor());
        boost::asio::post(ex, [h = std::forward<Handler>(h), args...]() mutable { std::move(h)(args...); });
    }

    // Completes at once when `ready` holds for the state or a write has failed; otherwise the
    // handler waits in `waiters` while the buffer goes to the socket.
    template <class Handler, class Ready>
    auto async_wait_for(Handler&& handler, Waiters State::*waiters, Ready ready) {
        return boost::asio::async_initiate<Handler, void(error_code)>(
            [this, waiters, ready](auto h) {
                if (state_->error || ready(*state_)) return complete(std::move(h), state_->error);
                ((*state_).*waiters).push_back(std::move(h));
                start_flush(state_);
            },
            handler);
    }

    template <class ConstBuffers>
    size_t append(const ConstBuffers& buffers) {
        size_t n = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::const_buffer b(*it);
            state_->pending.append(static_cast<const char*>(b.data()), b.size());
            n += b.size();
        }
        return n;
    }

    static void start_flush(const std::shared_ptr<State>& state) {
        if (state->writing || !state->stream) return;
        if (!state->error && !state->pending.empty()) {
            // Most often the socket takes it all at once: no operation to complete later.
            error_code ec;
            size_t n = state->stream->socket().write_some(boost::asio::buffer(state->pending), ec);
            if (ec && ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) {
                state->error = ec;
            } else {
                state->pending.erase(0, n);
            }
        }
        if (state->error || state->pending.empty()) {
            release_parked(*state);
            wake(*state, state->flushed);
            return;
        }
        state->writing = true;
        std::swap(state->in_flight, state->pending);
        boost::asio::async_write(*state->stream, boost::asio::buffer(state->in_flight),
                                 [state](error_code ec, size_t) {
                                     state->writing = false;
                                     state->in_flight.clear();
                                     if (ec) state->error = ec;
                                     start_flush(state);  // goes on with what came meanwhile
                                     release_parked(*state);
                                 });
    }

    // Completes the writes and waits for room, once there is room (or the socket failed).
    static void release_parked(State& state) {
        if (!state.error && state.buffered() > high_water) return;
        std::vector<ParkedWrite> parked = std::move(state.parked);
        state.parked.clear();
        for (ParkedWrite& w : parked) {
            boost::asio::post(state.executor, [h = std::move(w.handler), ec = state.error, n = w.bytes]() mutable {
                std::move(h)(ec, ec ? 0 : n);
            });
        }
        wake(state, state.room);
    }

    // Completes every handler in `waiters` with the first failed write's error, if any.
    static void wake(State& state, Waiters& waiters) {
        Waiters woken = std::move(waiters);
        waiters.clear();
        for (auto& h : woken)
            boost::asio::post(state.executor, [h = std::move(h), ec = state.error]() mutable { std::move(h)(ec); });
    }

    boost::beast::tcp_stream stream_;
    std::shared_ptr<State> state_;

    // The closing handshake ends the connection only after the close frame has gone out.
    template <class TeardownHandler>
    friend void async_teardown(boost::beast::role_type role, WsTransport& transport, TeardownHandler&& handler) {
        transport.async_flush([&transport, role, h = std::forward<TeardownHandler>(handler)](error_code) mutable {
            boost::beast::websocket::async_teardown(role, transport.stream_.socket(), std::move(h));
        });
    }
    friend void teardown(boost::beast::role_type role, WsTransport& transport, error_code& ec) {
        boost::beast::websocket::teardown(role, transport.stream_.socket(), ec);
    }
};

}  // namespace server::service
