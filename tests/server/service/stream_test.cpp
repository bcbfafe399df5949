// A handler's streamed answer (server-sent events) on a real loopback socket.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "server/service/net.h"

namespace server::service {
namespace {

TEST(ServiceStream, ChunksArriveAsWrittenAndAGoneClientIsNoticed) {
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket served = acceptor.accept();

    Connection conn{beast::tcp_stream(std::move(served)), {}, {}, {}, {}};
    conn.request.version(11);
    Context ctx(conn, AppState::make({}, "t"), {});

    std::promise<void> first_two_sent;
    auto writes_after_close = net::co_spawn(
        io,
        [&]() -> net::awaitable<int> {
            EXPECT_TRUE(co_await ctx.begin_stream(200, "text/event-stream"));
            EXPECT_TRUE(co_await ctx.write("data: one\n\n"));
            EXPECT_TRUE(co_await ctx.write("data: two\n\n"));
            first_two_sent.set_value();
            co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
            // Keep writing until the closed socket shows; a sender must learn it within a few writes.
            int n = 0;
            while (n < 200 && co_await ctx.write("data: more\n\n")) {
                ++n;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            co_return n;
        },
        net::use_future);
    std::thread runner([&] { io.run(); });

    first_two_sent.get_future().wait();
    std::string got;
    char buf[4096];
    while (got.find("data: two") == std::string::npos) {
        size_t n = client.read_some(net::buffer(buf));
        got.append(buf, n);
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\r\nb\r\ndata: one\n\n\r\n"), std::string::npos) << got;
    client.close();

    ASSERT_EQ(writes_after_close.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_LT(writes_after_close.get(), 200);
    EXPECT_TRUE(ctx.client_gone());
    runner.join();
}

}  // namespace
}  // namespace server::service
