// A handler's streamed answer (server-sent events) on a real loopback socket.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "server/runtime/runtime.h"
#include "server/service/net.h"
#include "server/service/session.h"
#include "server/subprocess_support.h"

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

// A client that never reads: the kernel's buffers fill, and a write that makes no progress
// for the idle timeout ends the connection instead of waiting for ever.
TEST(ServiceStream, AWriteWithoutProgressEndsTheConnection) {
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    Connection conn{beast::tcp_stream(acceptor.accept()), {}, {}, {}, {}};
    conn.request.version(11);
    conn.idle_timeout = std::chrono::milliseconds(500);
    Context ctx(conn, AppState::make({}, "t"), {});

    auto written = net::co_spawn(
        io,
        [&]() -> net::awaitable<size_t> {
            const std::string chunk(64 * 1024, 'x');
            size_t total = 0;
            if (!co_await ctx.begin_stream(200, "text/event-stream")) co_return total;
            while (co_await ctx.write(chunk)) total += chunk.size();
            co_return total;
        },
        net::use_future);
    std::thread runner([&] { io.run(); });
    ASSERT_EQ(written.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_LT(written.get(), size_t(256) << 20);  // stopped once the buffers were full
    EXPECT_TRUE(ctx.client_gone());
    runner.join();
}

// The same for a static file: it is sent piece by piece, and a reader that stops ends the
// connection after the idle timeout.
TEST(ServiceStream, StaticFileToAReaderThatStopsEndsAfterTheIdleTimeout) {
    runtime::Runtime rt{2};
    runtime::set_current(&rt);
    server::testing::TempDir web;
    const std::string big(32 << 20, 'z');
    server::testing::write_file(web.path() / "big.bin", big);
    auto setup = std::make_shared<ServiceSetup>();
    setup->state = AppState::make({}, "t");
    setup->web_dir = StaticRoot{std::filesystem::canonical(web.path())};
    setup->idle_timeout = std::chrono::milliseconds(500);

    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    net::write(client, net::buffer(request));
    tcp::socket served = acceptor.accept();
    auto strand = net::make_strand(rt.io());
    auto ended = net::co_spawn(strand, serve_connection(tcp::socket(strand, tcp::v4(), served.release()), setup),
                               net::use_future);
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);

    // What the client finds afterwards: the header and part of the file, then the end.
    std::string got;
    char buf[65536];
    boost::system::error_code ec;
    for (;;) {
        size_t n = client.read_some(net::buffer(buf), ec);
        if (ec) break;
        got.append(buf, n);
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got.substr(0, 200);
    EXPECT_NE(got.find("Content-Length: 33554432\r\n"), std::string::npos);
    EXPECT_LT(got.size(), big.size());
    runtime::set_current(nullptr);
}

}  // namespace
}  // namespace server::service
