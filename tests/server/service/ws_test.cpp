// The WebSocket build channel as an editor meets it: the real service, a WebSocket client and
// the Python stand-in for the scene generator.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/process_support.h"
#include "server/python_support.h"
#include "server/service/service_support.h"
#include "server/ws_support.h"

namespace server::service {
namespace {

namespace fs = std::filesystem;
using testing::read_build;
using testing::read_build_until_done;
using testing::WsClient;

// connect() compares a connection's first message with this exact text, so key order and the lack
// of spaces count.
const std::string kConfig24 = R"({"type":"config","fps":24})";
// The null exit code marks a build that did not end by itself: one replaced by a newer run, one
// terminated, or one whose process could not be started.
const std::string kDoneNull = R"({"type":"done","exit_code":null})";
const std::string kDone0 = R"({"type":"done","exit_code":0})";

// The text goes in unescaped, so callers pass it as it looks inside JSON: a printed tab has to be
// given as a backslash and a t.
std::string output(std::string_view text) { return R"({"type":"output","text":")" + std::string(text) + "\"}"; }
std::string run_request(std::string_view path, bool debug = false) {
    // Doubled braces are fmt's escape for single ones. The path is not JSON-escaped, so it must
    // hold no quotes or backslashes.
    return fmt::format(R"({{"type":"run","path":"{}","debug":{}}})", path, debug);
}

class BuildChannelTest : public ::testing::Test {
protected:
    fs::path log() const { return logs_.path() / "standin.log"; }
    // Writes a scene script into the project; returns its project-relative path.
    std::string script(const std::string& name, std::string_view body) {
        fs::create_directories(service_.project() / "scenes");
        testing::write_file(service_.project() / "scenes" / name, body);
        return "scenes/" + name;
    }
    std::unique_ptr<WsClient> connect() {
        auto ws = std::make_unique<WsClient>(service_.port(), service_.with_token("/ws"));
        // Taking the greeting off here means the next message a test reads was caused by the test
        // itself.
        EXPECT_EQ(ws->read(), kConfig24);
        return ws;
    }
    // Waits until the stand-in has logged `n` starts.
    std::vector<testing::StandinRun> runs(size_t n) {
        std::vector<testing::StandinRun> r;
        // The predicate stores each new reading in `r`, so the result is the last state of the
        // log. It can hold more than `n` starts, which is why a test that wants an exact number
        // compares the size itself.
        EXPECT_TRUE(testing::wait_until([&] { return (r = testing::read_standin_log(log())).size() >= n; }));
        return r;
    }

    // Has to stay above service_: members are initialised in declaration order, and service_'s
    // initialiser calls log(), which reads logs_. Destruction runs the other way, so the service
    // goes before the directory of its log.
    testing::TempDir logs_;
    testing::Service service_{testing::standin_options(log())};
};

TEST_F(BuildChannelTest, BuildStreamsItsLinesTreeAndExit) {
    auto ws = connect();
    // After the C++ escapes, Python sees a backslash and a t inside its own string and prints a
    // real tab. The second message below must therefore carry both the quotes and the tab in
    // JSON's escaped form.
    ws->send_text(run_request(script("s.vlpy", "print('a')\nprint('say \"hi\"\\t')\nwrite_doc('cues_notes.json')")));
    auto messages = read_build_until_done(*ws);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], output("a"));
    EXPECT_EQ(messages[1], output(R"(say \"hi\"\t)"));
    // Only the part before the "scenes" key is compared; the scenes themselves are left out of
    // this check.
    EXPECT_EQ(messages[2].substr(0, messages[2].find(",\"scenes\"")),
              R"({"type":"tree","key_frames":[0,10],"cue_frames":[2,5,10],"notes":[[3,1,"a"],[10,3,"b \"q\"\t\\"]],"frame_count":30)");
    EXPECT_EQ(messages[3], kDone0);

    // The child's command line, working directory and process group; its tree file lies in a
    // private directory of this service and goes after the build.
    auto started = runs(1);
    const auto& argv = started[0].argv;
    ASSERT_EQ(argv.size(), 6u);
    // Of the six arguments this compares indexes 1 to 3. Index 0 is skipped, and the last two, the
    // tree file and the frame rate, are checked on their own.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end() - 2),
              (std::vector<std::string>{"-m", "velloran", "scenes/s.vlpy"}));
    EXPECT_EQ(argv[5], "24");
    fs::path tree(argv[4]);
    EXPECT_EQ(tree.filename(), "velloran_0_tree.json");
    // rfind with start position 0 can match at the beginning only, so a result of 0 means "starts
    // with"; the rest of the directory name may vary.
    EXPECT_EQ(tree.parent_path().filename().string().rfind("velloran-build-", 0), 0u);
    // The comparison is exact: a permission bit for group or others would fail it just as a
    // missing owner bit would.
    EXPECT_EQ(fs::status(tree.parent_path()).permissions(), fs::perms::owner_all);
    // The removal may come after "done" has been sent, so it is polled for and not tested once.
    EXPECT_TRUE(testing::wait_until([&] { return !fs::exists(tree); }));
    // canonical() resolves symbolic links in the project's path, so that it can equal the resolved
    // directory the child reports.
    EXPECT_EQ(started[0].cwd, fs::canonical(service_.project()).string());
    // A child that leads its own process group can be killed together with everything it starts,
    // without touching the service.
    EXPECT_EQ(started[0].pgid, started[0].pid);
}

TEST_F(BuildChannelTest, PrologueDebugAndFrameRateComeFromTheConfigurationOfTheRun) {
    auto ws = connect();
    auto put = service_.request("PUT", service_.with_token("/file?path=velloran.toml"),
                                "fps = 30\nprologue = \"prologue.py\"\n");
    ASSERT_EQ(put.status, 204);
    // Saving the configuration pushes a new config message to the open connection. Reading it
    // before the run is requested makes sure that 30 is already in force.
    EXPECT_EQ(ws->read(), R"({"type":"config","fps":30})");
    ws->send_text(run_request(script("p.vlpy", "pass"), true));
    auto messages = read_build_until_done(*ws);
    auto argv = runs(1)[0].argv;
    // One interpreter, the six arguments compared below, the tree file at index 7 and the frame
    // rate at index 8 make nine.
    ASSERT_EQ(argv.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 7),
              (std::vector<std::string>{"-m", "velloran", "--prologue",
                                        (fs::canonical(service_.project()) / "prologue.py").string(), "--debug",
                                        "scenes/p.vlpy"}));
    EXPECT_EQ(argv[8], "30");
}

TEST_F(BuildChannelTest, NewRunKillsTheRunningOneWithItsProcessGroup) {
    auto ws = connect();
    // The script starts a process of its own and prints its pid, so the test can later tell
    // whether a kill reached the whole group or just the direct child.
    ws->send_text(run_request(script("slow.vlpy", R"(import subprocess
child = subprocess.Popen(["sleep", "60"])
print(child.pid)
time.sleep(60))")));
    auto first = read_build(*ws);
    ASSERT_TRUE(first && first->starts_with(R"({"type":"output")")) << first.value_or("");
    // Cutting off the fixed prefix leaves something like 1234"}, and stoi stops at the quote,
    // giving 1234.
    pid_t grandchild = std::stoi(first->substr(std::string(R"({"type":"output","text":")").size()));
    pid_t slow = runs(1)[0].pid;

    ws->send_text(run_request(script("quick.vlpy", "print('quick')")));
    std::vector<std::string> rest;
    int dones = 0;
    // Both builds report on the same connection and each ends with its own "done", so reading
    // stops at the second one, whichever build it belongs to.
    while (dones < 2) {
        auto m = read_build(*ws);
        ASSERT_TRUE(m.has_value()) << "messages so far: " << rest.size();
        dones += testing::is_done(*m);
        rest.push_back(*m);
    }
    // The old run ends with null; the new one prints and ends normally (its document is
    // missing, so it says so before "done").
    EXPECT_NE(std::find(rest.begin(), rest.end(), kDoneNull), rest.end());
    EXPECT_NE(std::find(rest.begin(), rest.end(), output("quick")), rest.end());
    // The last message read is the second "done"; with the null one found above, this also shows
    // that the old build's end came before the new one's.
    EXPECT_EQ(rest.back(), kDone0);
    // The sleeping grandchild would live on for up to a minute if only the Python process were
    // killed.
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(slow) && !testing::process_alive(grandchild); }));
    const std::string log = service_.output();
    EXPECT_NE(log.find("killed_receivers=1"), std::string::npos) << log;
    EXPECT_NE(log.find("kill signal received, terminating process"), std::string::npos);
}

TEST_F(BuildChannelTest, ClosingTheSocketKillsItsBuildOnly) {
    auto a = connect();
    auto b = connect();
    a->send_text(run_request(script("a.vlpy", "print('a'); time.sleep(60)")));
    b->send_text(run_request(script("b.vlpy", "print('b'); time.sleep(60)")));
    // Each script prints before it sleeps, so once both lines have arrived both builds are known
    // to be running.
    EXPECT_EQ(read_build(*a), output("a"));
    EXPECT_EQ(read_build(*b), output("b"));
    auto started = runs(2);
    // The two builds may log their starts in either order, so the script path at index 3 decides.
    // If b logged first, started[0] is b's and pid_a comes from started[1].
    pid_t pid_a = started[0].argv[3] == "scenes/a.vlpy" ? started[0].pid : started[1].pid;
    pid_t pid_b = started[0].argv[3] == "scenes/a.vlpy" ? started[1].pid : started[0].pid;

    a->drop();
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(pid_a); }));
    // Checked only after a's process is gone, when a kill that wrongly took in both builds would
    // have had its effect.
    EXPECT_TRUE(testing::process_alive(pid_b));
    b->send_text(R"({"type":"terminate"})");
    EXPECT_EQ(read_build(*b), kDoneNull);
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(pid_b); }));
}

// A client that leaves while its messages are still going out ends its connection the normal
// way: the failed send is no warning.
TEST_F(BuildChannelTest, AClientLeavingMidStreamIsNoWarning) {
    // Whether a send is under way at the moment of the drop depends on timing; four rounds against
    // one service give it several chances.
    for (int round = 0; round < 4; ++round) {
        auto ws = connect();
        ws->send_text(run_request(script("flood.vlpy", "while True:\n    print('x' * 4000)\n")));
        // One received message proves that the flood has begun before the client leaves.
        EXPECT_TRUE(read_build(*ws).has_value());
        ws->drop();
        // The service's log grows over all rounds, so the third round, with `round` at 2, has to
        // wait for three endings.
        const size_t ended = round + 1;
        EXPECT_TRUE(testing::wait_until([&] {
            const std::string log = service_.output();
            size_t count = 0;
            for (size_t at = log.find("exiting handle_socket"); at != std::string::npos;
                 at = log.find("exiting handle_socket", at + 1))
                ++count;
            return count >= ended;
        }));
    }
    // Read after the fourth ending was logged, so the log covers all four connections.
    const std::string log = service_.output();
    EXPECT_EQ(log.find("WARN server::service: WebSocket send failed"), std::string::npos) << log;
}

TEST_F(BuildChannelTest, InvalidRequestsAreDroppedAndTheConnectionGoesOn) {
    auto ws = connect();
    // In order: no path, a type in the wrong case, a debug flag that is a string, a repeated key,
    // an empty object, an empty message and text that is not JSON.
    const char* invalid[] = {
        R"({"type":"run"})",
        R"({"type":"Run","path":"scenes/ok.vlpy"})",
        R"({"type":"run","path":"scenes/ok.vlpy","debug":"yes"})",
        R"({"type":"run","path":"scenes/ok.vlpy","path":"scenes/ok.vlpy"})",
        R"({})",
        "",
        "not json",
    };
    // The script really exists, so a request accepted by mistake would run and print "ok"; the
    // silence below can then only come from the requests being dropped.
    const std::string ok = script("ok.vlpy", "print('ok')");
    for (const char* text : invalid) ws->send_text(text);
    ws->send_binary(run_request(ok));  // a valid request, but binary
    ws->send_text(R"({"type":"terminate"})");  // nothing runs: no answer
    EXPECT_EQ(read_build(*ws, std::chrono::milliseconds(500)), std::nullopt);
    // read_build gives nullopt for silence, and a plain read gives the same on a closed
    // connection, so this check tells the two apart.
    EXPECT_FALSE(ws->closed());
    // A valid request may have its keys in another order, leave out debug and carry an unknown
    // key.
    ws->send_text(R"({"path":"scenes/ok.vlpy","type":"run","extra":[1]})");
    EXPECT_EQ(read_build(*ws), output("ok"));
    EXPECT_EQ(runs(1).size(), 1u);
}

TEST_F(BuildChannelTest, TooLargeMessageEndsTheConnection) {
    auto ws = connect();
    // One byte over 64 MiB, sent in pieces of 1 MiB. No single frame is large, so the limit has to
    // apply to the message as it is put together.
    std::string big(64 * 1024 * 1024 + 1, 'x');
    ws->send_fragmented(big, 1024 * 1024);
    EXPECT_EQ(ws->read(), std::nullopt);
    EXPECT_TRUE(ws->closed());
}

TEST_F(BuildChannelTest, HandshakeRefusals) {
    const std::string target = service_.with_token("/ws");
    const std::map<std::string, std::string> good = {{"Connection", "Upgrade"},
                                                     {"Upgrade", "websocket"},
                                                     {"Sec-WebSocket-Version", "13"},
                                                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    // One raw request; each case changes or drops one header of a good handshake.
    auto send = [&](const std::string& method, std::map<std::string, std::string> headers, const std::string& t) {
        std::string raw = method + " " + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto& [name, value] : headers)
            if (!value.empty()) raw += name + ": " + value + "\r\n";
        // A second request that closes the connection, so the exchange ends at once.
        raw += "\r\nGET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        auto replies = testing::http_exchange(service_.port(), raw);
        // The first reply belongs to the request under test, the next to the closing one. With no
        // reply at all a default one is returned, since front() on an empty vector is undefined.
        return replies.empty() ? testing::HttpReply{} : replies.front();
    };
    struct Case {
        std::string header, value;
        std::string body;
    };
    const Case cases[] = {
        {"Connection", "", "Connection header did not include 'upgrade'"},
        {"Connection", "keep-alive", "Connection header did not include 'upgrade'"},
        {"Upgrade", "h2c", "`Upgrade` header did not include 'websocket'"},
        {"Sec-WebSocket-Version", "8", "`Sec-WebSocket-Version` header did not include '13'"},
        {"Sec-WebSocket-Key", "", "`Sec-WebSocket-Key` header missing"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so exactly one header differs from a good handshake.
        auto headers = good;
        headers[c.header] = c.value;
        auto reply = send("GET", headers, target);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    }
    EXPECT_EQ(send("POST", good, target).status, 405);
    EXPECT_EQ(send("GET", good, "/ws?token=wrong").status, 401);
    // The unchanged target still upgrades after all the refusals, so they were due to the altered
    // header, method or token.
    WsClient ok(service_.port(), target);
    EXPECT_EQ(ok.read(), kConfig24);
}

// A client that sends its first frame in the same segment as the handshake (one send()).
TEST_F(BuildChannelTest, FrameInTheHandshakeSegmentIsKept) {
    const std::string payload = R"({"type":"run","path":"a\u0000b"})";  // fails at once, without Python
    std::string raw = "GET " + service_.with_token("/ws") +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // WebSocket clients must mask their frames; the four bytes themselves are arbitrary.
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    raw += static_cast<char>(0x81);  // final text frame
    // The top bit says "masked" and the low seven hold the length, which works up to 125 bytes.
    // This payload has 32, giving 0xA0.
    raw += static_cast<char>(0x80 | payload.size());
    raw.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < payload.size(); ++i) raw += static_cast<char>(payload[i] ^ mask[i % 4]);

    int fd = testing::connect_loopback(service_.port());
    ASSERT_GE(fd, 0);
    // If the expected answer never comes, recv fails after 20 seconds and the loop below ends
    // instead of hanging.
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A short write would split the frame from the handshake and defeat the test, so the full size
    // is required.
    ASSERT_EQ(::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
    // The answers are small unmasked frames: their texts can be looked for in the raw bytes.
    std::string received;
    char buf[4096];
    // TCP keeps no message boundaries: an answer may arrive in pieces or several at once, so the
    // search runs over everything received so far.
    while (received.find(kDoneNull) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        received.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(received.rfind("HTTP/1.1 101", 0), 0u) << received;
    EXPECT_NE(received.find(kConfig24), std::string::npos);
    EXPECT_NE(received.find("Failed to start python3: nul byte found in provided data"), std::string::npos) << received;
    EXPECT_NE(received.find(kDoneNull), std::string::npos);
}

TEST(BuildChannelNoPython, MissingPython3GivesExactlyTwoMessages) {
    testing::TempDir empty;
    testing::ServiceOptions options;
    // The service's PATH holds just an empty directory, so the lookup of python3 must fail.
    options.env["PATH"] = empty.path().string();
    testing::Service service(options);
    ASSERT_TRUE(service.running()) << service.output();
    WsClient ws(service.port(), service.with_token("/ws"));
    EXPECT_EQ(ws.read(), kConfig24);
    ws.send_text(run_request("scenes/scene1.vlpy"));
    EXPECT_EQ(ws.read(), R"j({"type":"error","text":"Failed to start python3: No such file or directory (os error 2)"})j");
    EXPECT_EQ(ws.read(), kDoneNull);
    // A short silence after "done" is what makes it exactly two messages.
    EXPECT_EQ(ws.read(std::chrono::milliseconds(300)), std::nullopt);
}

// The watcher as the editor sees it: one test, since it has to wait out the 2-second window.
TEST_F(BuildChannelTest, FileChangesReachEveryConnection) {
    auto a = connect();
    auto b = connect();
    const fs::path project = service_.project();
    auto changed = [](const std::string& path) { return R"({"type":"file_changed","path":")" + path + "\"}"; };
    // Reads until `path` is reported; the messages before it are kept in `seen`.
    auto expect_reported = [&](WsClient& ws, const std::string& path, std::vector<std::string>& seen) {
        for (;;) {
            auto m = ws.read(std::chrono::seconds(10));
            // A failed ASSERT returns from this lambda only and the test goes on; it compiles here
            // because the lambda returns nothing.
            ASSERT_TRUE(m.has_value()) << "no message for " << path;
            if (*m == changed(path)) return;
            seen.push_back(*m);
        }
    };
    std::vector<std::string> seen_a, seen_b;

    // The editor's own save is not echoed; an external write is, to both connections.
    fs::create_directories(project / "scenes");
    ASSERT_EQ(service_.request("PUT", service_.with_token("/file?path=scenes/a.vlpy"), "x = 1\n").status, 204);
    // The marker bounds the wait: an echo of the save would be expected ahead of it and so end up
    // in `seen_a`, which is examined at the end.
    testing::write_file(project / "marker1", "m");
    expect_reported(*a, "marker1", seen_a);
    expect_reported(*b, "marker1", seen_b);

    // A new directory is watched at once; the directory itself is not reported.
    fs::create_directories(project / "assets");
    // Written right after its directory is made, with no pause for the watcher to catch up.
    testing::write_file(project / "assets/x.png", "png");
    expect_reported(*a, "assets/x.png", seen_a);
    expect_reported(*b, "assets/x.png", seen_b);

    // A rename reports both names; a deletion nothing.
    testing::write_file(project / "a.txt", "t");
    fs::rename(project / "a.txt", project / "b.txt");
    // While this waits for the new name, the report of the old one is kept in `seen_a`, where it
    // is looked for below.
    expect_reported(*a, "b.txt", seen_a);
    fs::remove(project / "b.txt");
    // Nothing is reported for a deletion, so there is nothing to wait for; this second marker
    // shows that the watcher has moved past it.
    testing::write_file(project / "marker2", "m");
    expect_reported(*a, "marker2", seen_a);
    for (const auto& m : seen_a) {
        EXPECT_NE(m, changed("scenes/a.vlpy"));
        EXPECT_NE(m, changed("assets"));
        // Searches for a path in scenes that begins with a dot, whatever the rest of the name.
        EXPECT_EQ(m.find("scenes/."), std::string::npos) << "the save's hidden file: " << m;
    }
    EXPECT_NE(std::find(seen_a.begin(), seen_a.end(), changed("a.txt")), seen_a.end());

    // Past the 2-second window a change to the saved file is another program's.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    testing::write_file(project / "scenes/a.vlpy", "x = 2\n");
    expect_reported(*a, "scenes/a.vlpy", seen_a);
    expect_reported(*b, "scenes/a.vlpy", seen_b);
}

}  // namespace
}  // namespace server::service
