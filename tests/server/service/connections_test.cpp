// Connections as clients end them, against the real service: whatever the answer and however
// the client leaves, the service lets the connection go as soon as it sees the client's end.
// Its descriptors are back where they were within a few seconds, not after the two-minute idle
// timeout.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/process_support.h"
#include "server/service/service_support.h"
#include "server/subprocess_support.h"
#include "server/ws_support.h"

namespace server::testing {
namespace {

// One send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
// closed connection into an error instead of a SIGPIPE that would end the test program. A failed
// ASSERT returns from this function only; the caller goes on.
void send_all(int fd, const std::string& raw) {
    for (size_t sent = 0; sent < raw.size();) {
        const ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += size_t(n);
    }
}

// True once the server has closed its side: recv() meets the end of the stream within 10 s.
bool server_closes(int fd) {
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // What arrives before the end is read and dropped. A timeout or a reset makes recv() negative
    // and counts as not closed properly.
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

// Makes close() send a reset instead of a FIN.
void reset_on_close(int fd) {
    // Lingering switched on with a time of zero makes close() drop unsent data and reset the
    // connection.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// Each case plays one client on a fresh connection, which the loop at the end then closes. The
// measure is the number of descriptors the service process holds: it must return to the level
// taken before the first case.
TEST(ServiceConnections, EveryWayAClientEndsLetsTheConnectionGoAtOnce) {
    TempDir web;
    write_file(web.path() / "index.html", "front\n");
    // At 8 MiB the file is far larger than the single read of at most 64 KiB that its case makes
    // before closing.
    write_file(web.path() / "big.bin", std::string(8 << 20, 'b'));
    ServiceOptions options = standin_options();
    options.env["VELLORAN_WEB_DIST"] = web.path().string();
    options.processors = 2;
    Service svc(options);
    ASSERT_TRUE(svc.running()) << svc.output();
    {
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the run request names it. The build must succeed, because the frame
        // cases below expect 200. The block's end closes the WebSocket.
        std::ofstream(svc.project() / "scene.vlpy") << "write_doc('two_scenes.json')\n";
        WsClient ws(svc.port(), svc.with_token("/ws"));
        ws.send_text(R"({"type":"run","path":"scene.vlpy"})");
        auto messages = ws.read_until(is_done);
        ASSERT_FALSE(messages.empty());
        ASSERT_EQ(nlohmann::json::parse(messages.back()).at("exit_code"), 0) << messages.back();
    }
    const pid_t pid = svc.pid();
    const std::string ls = svc.with_token("/ls");
    const std::string host = " HTTP/1.1\r\nHost: x\r\n";
    auto get = [&](const std::string& target) { return "GET " + target + host + "\r\n"; };
    const std::string sse_body = R"({"filename":"x..y.mp4"})";  // an event stream of one error event
    const std::string sse = "POST " + svc.with_token("/export-video") + host +
                            "Content-Type: application/json\r\nContent-Length: " + std::to_string(sse_body.size()) +
                            "\r\n\r\n" + sse_body;
    // The flag tells the reader that the answer is to a HEAD request: its headers may describe a
    // body, but none follows.
    auto answered = [](int fd, int status, bool head = false) {
        const HttpReply reply = read_reply(fd, head);
        EXPECT_EQ(reply.status, status);
        return reply;
    };

    struct Case {
        const char* what;
        std::function<void(int fd)> client;  // the client's side of the connection, closed afterwards
    } cases[] = {
        {"a keep-alive answer, then the client closes",
         [&](int fd) {
             send_all(fd, get(ls));
             answered(fd, 200);
         }},
        {"two answers, then the client closes",
         [&](int fd) {
             send_all(fd, get(ls));
             answered(fd, 200);
             send_all(fd, get(ls));
             answered(fd, 200);
         }},
        {"a chunked answer",
         [&](int fd) {
             send_all(fd, get(svc.with_token("/frames?from=0&to=1")));
             EXPECT_EQ(answered(fd, 200).header("transfer-encoding"), "chunked");
         }},
        {"server-sent events",
         [&](int fd) {
             send_all(fd, sse);
             EXPECT_EQ(answered(fd, 200).header("content-type"), "text/event-stream");
         }},
        {"HEAD",
         [&](int fd) {
             send_all(fd, "HEAD " + ls + host + "\r\n");
             answered(fd, 200, true);
         }},
        {"HEAD of a chunked answer",
         [&](int fd) {
             send_all(fd, "HEAD " + svc.with_token("/frames?from=0&to=9") + host + "\r\n");
             answered(fd, 200, true);
         }},
        {"HEAD of a frame",
         [&](int fd) {
             send_all(fd, "HEAD " + svc.with_token("/frame/0") + host + "\r\n");
             answered(fd, 200, true);
         }},
        {"a static file",
         [&](int fd) {
             send_all(fd, get("/index.html"));
             answered(fd, 200);
         }},
        {"a file that is not there",
         [&](int fd) {
             send_all(fd, get("/nothing.txt"));
             answered(fd, 404);
         }},
        {"no token",
         [&](int fd) {
             send_all(fd, get("/ls"));
             answered(fd, 401);
         }},
        {"an early answer before a body that never comes",
         [&](int fd) {
             // Only 3 of the 100 announced bytes are sent, and no token. The 401 must come from
             // the header alone, or both sides would wait for each other.
             send_all(fd, "POST /new-file" + host + "Content-Length: 100\r\n\r\nabc");
             answered(fd, 401);
         }},
        {"a body over the limit",
         [&](int fd) {
             // No body byte is sent; the announced length is enough for the refusal.
             send_all(fd, "PUT " + svc.with_token("/file?path=a.txt") + host + "Content-Length: 99999999\r\n\r\n");
             answered(fd, 413);
         }},
        {"a 400 framing answer",
         [&](int fd) {
             // The line that starts with a space continues the header before it, an outdated form
             // that is answered here with 400.
             send_all(fd, "GET " + ls + host + "X-Folded: a\r\n b\r\n\r\n");
             answered(fd, 400);
         }},
        {"a 501 framing answer",
         [&](int fd) {
             // The body is well framed as chunks, but gzip as a transfer coding is not supported,
             // hence 501 and not 400.
             send_all(fd, "POST " + svc.with_token("/cancel-frames") + host +
                              "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n");
             answered(fd, 501);
         }},
        {"HTTP/1.0",
         [&](int fd) {
             send_all(fd, "GET " + ls + " HTTP/1.0\r\n\r\n");
             answered(fd, 200);
         }},
        {"HTTP/1.0 with keep-alive, then the client closes",
         [&](int fd) {
             send_all(fd, "GET " + ls + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
             answered(fd, 200);
         }},
        {"Connection: close",
         [&](int fd) {
             send_all(fd, "GET " + ls + host + "Connection: close\r\n\r\n");
             answered(fd, 200);
         }},
        {"half-close: the server answers, then ends its side too",
         [&](int fd) {
             send_all(fd, get(ls));
             ::shutdown(fd, SHUT_WR);
             answered(fd, 200);
             // The client has ended only its sending side, so it can still read the answer and
             // then see the server's own end.
             EXPECT_TRUE(server_closes(fd));
         }},
        {"half-close with a streamed answer",
         [&](int fd) {
             send_all(fd, get(svc.with_token("/frames?from=0&to=1")));
             ::shutdown(fd, SHUT_WR);
             answered(fd, 200);
             EXPECT_TRUE(server_closes(fd));
         }},
        {"the client closes in the middle of a large answer",
         [&](int fd) {
             send_all(fd, get("/big.bin"));
             char buf[65536];
             EXPECT_GT(::recv(fd, buf, sizeof buf, 0), 0);
         }},
        {"the client closes in the middle of a streamed answer",
         [&](int fd) {
             // The upper bound is the largest unsigned 32-bit number, so the stream cannot be
             // finished when the client leaves after one read.
             send_all(fd, get(svc.with_token("/frames?from=0&to=4294967295")));
             char buf[65536];
             EXPECT_GT(::recv(fd, buf, sizeof buf, 0), 0);
         }},
        {"the client closes before the answer", [&](int fd) { send_all(fd, get(svc.with_token("/frame/3"))); }},
        {"the client closes halfway through a header",
         [&](int fd) { send_all(fd, "GET " + ls + " HTTP/1.1\r\nHo"); }},
        {"the client closes halfway through a body",
         [&](int fd) {
             // Two of the ten announced bytes arrive, so the service is still waiting for the rest
             // when the connection ends.
             send_all(fd, "PUT " + svc.with_token("/file?path=a.txt") + host + "Content-Length: 10\r\n\r\nab");
         }},
        {"the client connects and closes", [](int) {}},
        {"the client resets after an answer",
         [&](int fd) {
             send_all(fd, get(ls));
             answered(fd, 200);
             // This only sets the option; the reset is sent by the close() in the loop below.
             reset_on_close(fd);
         }},
    };

    // What the service holds once the build's connection has gone.
    ASSERT_TRUE(wait_until([&] {
        // Two equal counts 300 ms apart are taken to mean that the service has settled. A baseline
        // read too early would still include the build's descriptors and could hide a leak.
        const size_t before = open_descriptors(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return open_descriptors(pid) == before;
    }));
    const size_t baseline = open_descriptors(pid);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A descriptor kept for each connection would leave the count three above the baseline
        // after one case.
        for (int round = 0; round < 3; ++round) {  // a few, as a client that comes back would
            const int fd = connect_loopback(svc.port());
            ASSERT_GE(fd, 0);
            c.client(fd);
            ::close(fd);
        }
        // A lower count passes too, since something open at the baseline may have closed since.
        // Five seconds is far below the idle timeout, so a connection that only the timeout would
        // release fails here.
        EXPECT_TRUE(wait_until([&] { return open_descriptors(pid) <= baseline; }, std::chrono::seconds(5)))
            << open_descriptors(pid) << " descriptors, " << baseline << " before";
    }
    // After all these endings the service must still answer an ordinary request.
    EXPECT_EQ(svc.get(ls).status, 200);
}

}  // namespace
}  // namespace server::testing
