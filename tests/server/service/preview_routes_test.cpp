// The preview routes as a client meets them: the real service, an animation built through the
// WebSocket with the generator stand-in, and plain HTTP requests.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/png_support.h"
#include "server/process_support.h"
#include "server/service/service_support.h"
#include "server/subprocess_support.h"
#include "server/ws_support.h"

namespace server::testing {
namespace {

// Builds the animation of a fixture document: a script that copies it to the tree file.
void build(const Service& service, const std::string& fixture) {
    std::ofstream(service.project() / "scene.vlpy") << "write_doc('" << fixture << "')\n";
    WsClient ws(service.port(), service.with_token("/ws"));
    ws.send_text(R"({"type":"run","path":"scene.vlpy"})");
    auto messages = ws.read_until(is_done);
    ASSERT_FALSE(messages.empty());
    ASSERT_EQ(nlohmann::json::parse(messages.back()).at("exit_code"), 0) << messages.back();
}

std::optional<Png> png_of(const HttpReply& reply) { return decode_png(reply.body); }

std::vector<uint32_t> frame_numbers(const std::string& json) {
    std::vector<uint32_t> ns;
    for (const auto& e : nlohmann::json::parse(json)) ns.push_back(e.at("n").get<uint32_t>());
    return ns;
}

TEST(PreviewRoutes, NoAnimationBeforeAnyBuild) {
    Service service(standin_options());
    for (const char* target :
         {"/frame/0", "/frames?from=3&to=1", "/tree/0", "/trees?from=5&to=4", "/node-bounds", "/frames?from=0&to=0"}) {
        auto reply = service.get(service.with_token(target));
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(reply.body, "no animation") << target;
    }
    // Bad inputs are refused before the slot is read.
    for (const char* target : {"/frame/x", "/frame/-1", "/frames?from=0", "/frame/0?scale=1&scale=2",
                               "/trees?to=4", "/node-bounds?frame=z", "/frame/4294967296"})
        EXPECT_EQ(service.get(service.with_token(target)).status, 400) << target;
    EXPECT_EQ(service.request("POST", service.with_token("/cancel-frames")).status, 204);
    EXPECT_EQ(service.get("/frame/0").status, 401);
    // HEAD meets the same refusals.
    EXPECT_EQ(service.request("HEAD", service.with_token("/frame/0")).status, 404);
    EXPECT_EQ(service.request("HEAD", service.with_token("/frame/x")).status, 400);
    EXPECT_EQ(service.request("HEAD", "/frame/0").status, 401);
}

TEST(PreviewRoutes, FramesOfTheBuiltAnimation) {
    Service service(standin_options());
    build(service, "two_scenes.json");

    struct Case {
        std::string target;
        uint32_t width, height;
    } cases[] = {
        {"/frame/0", 64, 36},
        {"/frame/0?scale=0.5", 32, 18},
        {"/frame/0?scale=0", 1, 1},
        {"/frame/0?scale=0.001", 1, 1},
        {"/frame/12", 32, 32},           // global frame 12 lies in the second scene
        {"/frame/500", 32, 32},          // past the end: the last scene, past its end
        {"/frame/3?scene=7", 32, 32},    // an index past the last scene is the last scene
        {"/frame/3?scene=0&other=1", 64, 36},
    };
    for (const Case& c : cases) {
        auto reply = service.get(service.with_token(c.target));
        ASSERT_EQ(reply.status, 200) << c.target << ": " << reply.body << service.output();
        EXPECT_EQ(reply.header("content-type"), "image/png");
        auto png = png_of(reply);
        ASSERT_TRUE(png) << c.target;
        EXPECT_EQ(png->width, c.width) << c.target;
        EXPECT_EQ(png->height, c.height) << c.target;
    }
    // Straight alpha: the half-transparent red background.
    auto png = png_of(service.get(service.with_token("/frame/0")));
    EXPECT_EQ(png->at(0, 0), (std::array<uint8_t, 4>{255, 0, 0, 128}));
}

TEST(PreviewRoutes, AFrameEqualsTheBatchRenderersFrame) {
    Service service(standin_options());
    build(service, "two_scenes.json");
    TempDir out;
    auto run = run_velloran({"render-png", std::string(VL_TEST_DATA_DIR) + "/fixtures/two_scenes.json",
                             out.path().string(), "--frames", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto batch = read_png(out.path() / "frame3.png");
    auto served = png_of(service.get(service.with_token("/frame/3")));
    ASSERT_TRUE(batch && served);
    EXPECT_EQ(served->width, batch->width);
    EXPECT_EQ(served->rgba, batch->rgba);
}

TEST(PreviewRoutes, FrameRangesAndCancel) {
    Service service(standin_options());
    build(service, "fails_from_frame_5.json");

    auto frames = service.get(service.with_token("/frames?from=0&to=9"));
    ASSERT_EQ(frames.status, 200);
    EXPECT_EQ(frames.header("content-type"), "application/json");
    EXPECT_EQ(frame_numbers(frames.body), (std::vector<uint32_t>{0, 1, 2, 3, 4}));  // failing frames left out
    EXPECT_EQ(frame_numbers(service.get(service.with_token("/frames?from=4&to=4")).body), std::vector<uint32_t>{4});
    EXPECT_EQ(service.get(service.with_token("/frames?from=5&to=9")).body, "[]");
    auto reversed = service.get(service.with_token("/frames?from=5&to=4"));
    EXPECT_EQ(reversed.status, 400);
    EXPECT_EQ(reversed.body, "invalid range");
    auto last = service.get(service.with_token("/frames?from=4294967295&to=4294967295&scale=0.01&scene=0"));
    EXPECT_EQ(last.status, 200);

    auto trees = service.get(service.with_token("/trees?from=3&to=4"));
    ASSERT_EQ(trees.status, 200);
    EXPECT_EQ(frame_numbers(trees.body), (std::vector<uint32_t>{3, 4}));
    auto failing = service.get(service.with_token("/trees?from=0&to=9"));
    EXPECT_EQ(failing.status, 500);
    EXPECT_EQ(failing.body, service.get(service.with_token("/tree/5")).body);
    EXPECT_FALSE(failing.body.empty());

    // A cancel stays in force for tree ranges until a frame range passes its range check.
    EXPECT_EQ(service.request("POST", service.with_token("/cancel-frames")).status, 204);
    auto cancelled = service.get(service.with_token("/trees?from=0&to=1"));
    EXPECT_EQ(cancelled.status, 500);
    EXPECT_EQ(cancelled.body, "cancelled");
    EXPECT_EQ(service.get(service.with_token("/tree/0")).status, 200);  // single trees ignore it
    EXPECT_EQ(service.get(service.with_token("/frames?from=1&to=0")).status, 400);  // no re-arm
    EXPECT_EQ(service.get(service.with_token("/trees?from=0&to=1")).body, "cancelled");
    EXPECT_EQ(frame_numbers(service.get(service.with_token("/frames?from=0&to=2")).body),
              (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(service.get(service.with_token("/trees?from=0&to=1")).status, 200);
    EXPECT_NE(service.output().find("build_scene failed in trees_handler"), std::string::npos);
}

TEST(PreviewRoutes, TreesAndNodeBounds) {
    Service service(standin_options());
    build(service, "two_scenes.json");
    auto tree = service.get(service.with_token("/tree/10"));
    ASSERT_EQ(tree.status, 200);
    EXPECT_EQ(tree.header("content-type"), "application/json");
    const auto scene = nlohmann::json::parse(tree.body);
    EXPECT_EQ(scene.at("width"), 32.0);  // frame 10 is the second scene's first
    auto local = nlohmann::json::parse(service.get(service.with_token("/trees?from=0&to=1&scene=1")).body);
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[0].at("n"), 0);
    EXPECT_EQ(local[0].at("scene"), scene);

    auto bounds = service.get(service.with_token("/node-bounds"));
    ASSERT_EQ(bounds.status, 200);
    EXPECT_EQ(bounds.body, R"({"0":{"x":8.0,"y":8.0,"width":16.0,"height":4.0}})");
    EXPECT_EQ(service.get(service.with_token("/node-bounds?frame=0&scene=9")).body,
              R"({"0":{"x":4.0,"y":4.0,"width":24.0,"height":24.0}})");
}

// Builds a document whose frames take a while to draw: 1920 x 1080, 500 large half-transparent
// shapes that move.
void build_heavy(const Service& service) {
    std::ofstream(service.project() / "heavy.vlpy") << R"(import json
nodes = [{"kind": "ellipse" if i % 2 else "rect", "x": (i * 37) % 1700, "y": (i * 53) % 900,
          "w": {"k": [[0, 60 + i % 200], [99, 260 - i % 200, "linear"]]}, "h": 40 + (i * 7) % 200,
          "fill": "#%02x%02x%02xcc" % (i % 256, (i * 3) % 256, (i * 7) % 256)} for i in range(500)]
write_text(json.dumps({"version": 1, "scenes": [{"name": "heavy", "width": 1920, "height": 1080,
    "background": "#ffffff", "frames": 100, "children": list(range(500)), "nodes": nodes}]}))
)";
    WsClient ws(service.port(), service.with_token("/ws"));
    ws.send_text(R"({"type":"run","path":"heavy.vlpy"})");
    auto messages = ws.read_until(is_done);
    ASSERT_FALSE(messages.empty());
    ASSERT_EQ(nlohmann::json::parse(messages.back()).at("exit_code"), 0) << messages.back();
}

// A request left waiting for (or reading) its answer; closing it is the client leaving.
class Leaving {
public:
    Leaving(uint16_t port, const std::string& target, const std::string& method = "GET") {
        fd_ = connect_loopback(port);
        EXPECT_GE(fd_, 0);
        const std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        EXPECT_EQ(::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL), ssize_t(raw.size()));
    }
    ~Leaving() { leave(); }
    // Reads until `text` has come (false when the answer ended before).
    bool read_until(const std::string& text) {
        char buf[65536];
        timeval tv{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (seen_.find(text) == std::string::npos) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            seen_.append(buf, size_t(n));
            if (seen_.size() > 1000000) seen_.erase(0, seen_.size() - 1000);
        }
        return true;
    }
    void leave() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string seen_;
};

// Busy until it has done nothing for a while.
bool goes_idle(pid_t pid) {
    return wait_until(
        [&] {
            const double before = cpu_seconds(pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return cpu_seconds(pid) - before < 0.1;
        },
        std::chrono::seconds(20));
}

// Ranges of billions of frames whose clients leave: the work stops with them, and the ranges of
// scene trees run on the shared pool instead of a thread each.
TEST(PreviewRoutes, RangesStopWhenTheirClientsLeave) {
    ServiceOptions options = standin_options();
    options.processors = 2;
    Service service(options);
    build(service, "two_scenes.json");
    const pid_t pid = service.pid();
    auto goes_idle = [&] { return server::testing::goes_idle(pid); };

    {
        Leaving frames(service.port(), service.with_token("/frames?from=0&to=4294967295"));
        ASSERT_TRUE(frames.read_until(R"({"n":200,)"));  // streamed as the frames come
    }
    EXPECT_TRUE(goes_idle());

    const int threads = thread_count(pid);
    std::vector<std::unique_ptr<Leaving>> trees;
    for (int i = 0; i < 6; ++i)
        trees.push_back(std::make_unique<Leaving>(service.port(), service.with_token("/trees?from=0&to=4294967295")));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(thread_count(pid), threads + 3);  // no thread per range
    EXPECT_EQ(service.get(service.with_token("/ls?path=.")).status, 200);
    EXPECT_EQ(service.get(service.with_token("/frames?from=0&to=1")).body.substr(0, 7), R"([{"n":0)");
    trees.clear();
    EXPECT_TRUE(goes_idle());
}

// A HEAD of a frame range is told what GET would send (a chunked JSON answer, whose length
// nobody knows ahead) without rendering the range: clients of billions of frames that leave
// leave nothing running, and the connection goes on with the next request.
TEST(PreviewRoutes, HeadOfAFrameRangeRendersNothing) {
    ServiceOptions options = standin_options();
    options.processors = 2;
    Service service(options);
    build(service, "two_scenes.json");
    const pid_t pid = service.pid();
    const std::string all = service.with_token("/frames?from=0&to=4294967295");

    HttpReply head = service.request("HEAD", all);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "application/json");
    EXPECT_EQ(head.header("content-length"), "");
    EXPECT_EQ(service.request("HEAD", service.with_token("/frames?from=5&to=4")).status, 400);

    const std::string raw = "HEAD " + all + " HTTP/1.1\r\nHost: x\r\n\r\n" + "GET " +
                            service.with_token("/frames?from=0&to=1") + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    auto replies = http_exchange(service.port(), raw, true);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].status, 200);  // read as a HEAD answer: only its status line and headers

    ASSERT_TRUE(goes_idle(pid));
    const int threads = thread_count(pid);
    const auto rss = [&] { return std::stol(status_field(pid, "VmRSS").value_or("0")); };  // kB
    const long rss_before = rss();
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<Leaving>> clients;
        for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<Leaving>(service.port(), all, "HEAD"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(goes_idle(pid));
    EXPECT_LT(thread_count(pid), threads + 3);
    EXPECT_LT(rss() - rss_before, 64 * 1024) << "kB";
    EXPECT_EQ(service.get(service.with_token("/ls?path=.")).status, 200);
}

// A HEAD of a frame gets the headers GET would send, but not its length, which only drawing
// the frame would tell: so nothing is drawn for it.
TEST(PreviewRoutes, HeadOfAFrameDrawsNothing) {
    Service service(standin_options());
    build_heavy(service);
    const pid_t pid = service.pid();
    const std::string frame = service.with_token("/frame/7?scale=2");

    double before = cpu_seconds(pid);
    const HttpReply get = service.get(frame);
    const double get_seconds = cpu_seconds(pid) - before;
    ASSERT_EQ(get.status, 200) << get.body;
    EXPECT_EQ(get.header("content-length"), std::to_string(get.body.size()));

    before = cpu_seconds(pid);
    const HttpReply head = service.request("HEAD", frame);
    const double head_seconds = cpu_seconds(pid) - before;
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), get.header("content-type"));
    EXPECT_EQ(head.header("content-length"), "");
    EXPECT_TRUE(head.body.empty());
    EXPECT_LT(head_seconds, get_seconds / 5) << "GET took " << get_seconds << " s of processor time";

    // The connection goes on after a HEAD answer without a length.
    const std::string raw = "HEAD " + frame + " HTTP/1.1\r\nHost: x\r\n\r\nGET " + service.with_token("/ls") +
                            " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    auto replies = http_exchange(service.port(), raw, true);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].status, 200);
    EXPECT_EQ(replies[1].header("content-type"), "application/json");
}

// Many clients that ask for a frame and leave at once: no more frames are drawn at a time than
// the service has processors, and those whose clients have gone by their turn are not drawn at
// all, so neither threads nor memory grow with the number of clients.
TEST(PreviewRoutes, FramesWhoseClientsLeaveAreNotDrawn) {
    ServiceOptions options = standin_options();
    options.processors = 2;
    Service service(options);
    build_heavy(service);
    const pid_t pid = service.pid();
    ASSERT_EQ(service.get(service.with_token("/frame/0")).status, 200);  // the pool and caches are made
    ASSERT_TRUE(goes_idle(pid));

    double before = cpu_seconds(pid);
    for (int n = 1; n <= 3; ++n)
        ASSERT_EQ(service.get(service.with_token("/frame/" + std::to_string(n))).status, 200);
    const double one_frame = (cpu_seconds(pid) - before) / 3;
    const int threads = thread_count(pid);
    const auto kib = [&](const char* key) { return std::stol(status_field(pid, key).value_or("0")); };
    const long peak_before = kib("VmHWM");

    before = cpu_seconds(pid);
    for (int i = 0; i < 200; ++i) {
        Leaving client(service.port(), service.with_token("/frame/" + std::to_string(i % 100)));
    }
    ASSERT_TRUE(goes_idle(pid));
    const double used = cpu_seconds(pid) - before;
    EXPECT_LT(used, 30 * one_frame) << "one frame: " << one_frame << " s of processor time";
    EXPECT_LT(thread_count(pid), threads + 3);
    EXPECT_LT(kib("VmHWM") - peak_before, 256 * 1024) << "kB";
    EXPECT_EQ(service.get(service.with_token("/frame/5")).status, 200);
}

}  // namespace
}  // namespace server::testing
