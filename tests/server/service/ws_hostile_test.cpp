// Builds that try to hurt the service, and clients that leave or never read: the real service,
// a WebSocket client and the Python stand-in for the scene generator. After each, the service
// still answers, the build's "done" arrives, and the service's descriptors and child processes
// are back to where they were.

#include <dirent.h>
#include <signal.h>

#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/process_support.h"
#include "server/python_support.h"
#include "server/service/service_support.h"
#include "server/sys/svg_judge_launcher.h"
#include "server/ws_support.h"

namespace server::service {
namespace {

namespace fs = std::filesystem;
using testing::open_descriptors;
using testing::read_build;
using testing::read_build_until_done;
using testing::WsClient;

const std::string kConfig24 = R"({"type":"config","fps":24})";
const std::string kDone0 = R"({"type":"done","exit_code":0})";
const std::string kDoneNull = R"({"type":"done","exit_code":null})";
const std::string kOutputPrefix = R"({"type":"output","text":")";

std::string error_message(std::string_view text) { return R"({"type":"error","text":")" + std::string(text) + "\"}"; }

// The live children of `pid` but for the SVG judge's launcher, which lives as long as the service.
std::set<pid_t> children_of(pid_t pid) {
    std::set<pid_t> out;
    for (pid_t child : testing::children_of(pid))
        if (testing::process_name(child) != sys::kSvgJudgeLauncherName) out.insert(child);
    return out;
}

// The first "output" message whose text is a number: a pid the script printed.
std::optional<pid_t> printed_pid(const std::vector<std::string>& messages) {
    for (const std::string& m : messages) {
        if (!m.starts_with(kOutputPrefix)) continue;
        std::string text = m.substr(kOutputPrefix.size(), m.size() - kOutputPrefix.size() - 2);
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return std::stoi(text);
    }
    return std::nullopt;
}

// The stand-in for the generator, and a temporary directory of the test's own for the service's
// build directory.
testing::ServiceOptions standin_options_in(const fs::path& log, const fs::path& tmp) {
    testing::ServiceOptions options = testing::standin_options(log);
    options.env["TMPDIR"] = tmp.string();
    return options;
}

// The service's descriptors once their number has stopped changing (what a run that just ended
// held is closed right after its last log line).
size_t settled_descriptors(pid_t pid) {
    size_t before = open_descriptors(pid);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        size_t now = open_descriptors(pid);
        if (now == before) return now;
        before = now;
    }
    return before;
}

// A script that forks a child which ignores SIGTERM and SIGHUP and prints a line a second with
// the build's pipes; the script prints the child's pid, then `rest`.
std::string forking_script(std::string_view rest) {
    return fmt::format(R"(import signal
pid = os.fork()
if pid == 0:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    while True:
        print('tick')
        time.sleep(1)
print(pid)
{}
)",
                       rest);
}

class HostileBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.running()) << service_.output();
        ws_ = connect();
        // A first build starts what the service keeps for later ones (its blocking pool, say).
        ws_->send_text(run_request(script("warm.vlpy", "write_doc('cues_notes.json')")));
        auto warm = read_build_until_done(*ws_);
        ASSERT_FALSE(warm.empty());
        ASSERT_EQ(warm.back(), kDone0);
        settle();
        descriptors_ = settled_descriptors(service_.pid());
    }

    std::unique_ptr<WsClient> connect() {
        auto ws = std::make_unique<WsClient>(service_.port(), service_.with_token("/ws"));
        EXPECT_EQ(ws->read(), kConfig24);
        return ws;
    }
    std::string script(const std::string& name, std::string_view body) {
        fs::create_directories(service_.project() / "scenes");
        testing::write_file(service_.project() / "scenes" / name, body);
        return "scenes/" + name;
    }
    static std::string run_request(std::string_view path) {
        return fmt::format(R"({{"type":"run","path":"{}"}})", path);
    }
    // Waits until the service has no child process left.
    void settle() {
        EXPECT_TRUE(testing::wait_until([&] { return children_of(service_.pid()).empty(); }))
            << "children left: " << children_of(service_.pid()).size();
    }
    // The service answers, has no child left, and holds as many descriptors as before.
    void expect_recovered(const std::string& what) {
        settle();
        EXPECT_TRUE(testing::wait_until([&] { return open_descriptors(service_.pid()) == descriptors_; }))
            << what << ": " << open_descriptors(service_.pid()) << " descriptors, " << descriptors_ << " before";
        EXPECT_EQ(service_.get(service_.with_token("/ls")).status, 200) << what;
    }

    fs::path log() const { return logs_.path() / "standin.log"; }

    testing::TempDir logs_;
    testing::TempDir tmp_;
    testing::Service service_{standin_options_in(log(), tmp_.path())};
    std::unique_ptr<WsClient> ws_;
    size_t descriptors_ = 0;
};

TEST_F(HostileBuildTest, HostileBuildsFailAloneAndLeaveNothingBehind) {
    const std::string unreadable = "Failed to read the animation written by the build: ";
    struct Case {
        std::string name;
        std::string script;                 // empty: the request is sent as `request`
        std::string request;
        std::vector<std::string> last;      // the build's last messages
        bool forks = false;                 // the script printed the pid of a child left running
        std::string refused = {};           // the reason the tree file was refused, after its name
    };
    const Case cases[] = {
        {"fifo", "os.mkfifo(out)", {}, {kDone0}, false, "_tree.json is not a regular file"},
        {"sparse 100 GiB",
         "f = open(out, 'w')\nf.truncate(100 << 30)\nf.close()",
         {},
         {kDone0},
         false,
         "_tree.json is larger than 256 MiB"},
        {"link to /dev/zero", "os.symlink('/dev/zero', out)", {}, {kDone0}, false, "_tree.json is not a regular file"},
        {"child holding the pipes", forking_script("write_doc('cues_notes.json')"), {}, {kDone0}, true},
        {"nul in the path",
         {},
         R"({"type":"run","path":"a.py\u0000; rm -rf x"})",
         {error_message("Failed to start python3: nul byte found in provided data"), kDoneNull}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ws_->send_text(c.script.empty() ? c.request : run_request(script("hostile.vlpy", c.script)));
        auto messages = read_build_until_done(*ws_);
        ASSERT_GE(messages.size(), c.last.size() + (c.refused.empty() ? 0 : 1)) << "no done";
        EXPECT_EQ(std::vector<std::string>(messages.end() - static_cast<ptrdiff_t>(c.last.size()), messages.end()),
                  c.last);
        if (!c.refused.empty()) {
            // The tree file is named, in the service's own build directory, with the reason.
            const std::string& error = *(messages.end() - 2);
            EXPECT_TRUE(error.starts_with(R"({"type":"error","text":")" + unreadable + "/")) << error;
            EXPECT_TRUE(error.ends_with(c.refused + "\"}")) << error;
        }
        if (c.forks) {
            // Its parent exited: the child went with the rest of the group, and "done" followed.
            auto child = printed_pid(messages);
            ASSERT_TRUE(child.has_value());
            EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(*child); }));
            EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                                   [](const std::string& m) { return m.starts_with(R"({"type":"tree")"); }),
                      messages.end());
        }
        expect_recovered(c.name);
    }
    // The tree files went with their builds; the NUL and what follows it never ran.
    const fs::path tree_dir = fs::path(testing::read_standin_log(log()).front().argv[4]).parent_path();
    EXPECT_TRUE(testing::wait_until([&] { return fs::is_empty(tree_dir); }));
    EXPECT_EQ(testing::read_standin_log(log()).size(), 5u);  // the warm-up and four scripts
    // Log lines show the NUL as an escape.
    const std::string out = service_.output();
    EXPECT_NE(out.find(R"(path=a.py\0; rm -rf x)"), std::string::npos);
    EXPECT_EQ(out.find('\0'), std::string::npos);

    // The channel still builds.
    ws_->send_text(run_request(script("fine.vlpy", "print('fine')")));
    auto fine = read_build_until_done(*ws_);
    ASSERT_FALSE(fine.empty());
    EXPECT_EQ(fine.front(), kOutputPrefix + "fine\"}");
}

TEST_F(HostileBuildTest, KillingTheRunEndsAChildThatHoldsThePipes) {
    // The parent waits, so the run still waits for it: "terminate" kills the whole group.
    ws_->send_text(run_request(script("stay.vlpy", forking_script("time.sleep(60)"))));
    std::vector<std::string> seen;
    std::optional<pid_t> child;
    while (!child) {
        auto m = read_build(*ws_);
        ASSERT_TRUE(m.has_value());
        seen.push_back(*m);
        child = printed_pid(seen);
    }
    ws_->send_text(R"({"type":"terminate"})");
    auto rest = read_build_until_done(*ws_);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), kDoneNull);
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(*child); }));
    expect_recovered("terminate");
}

TEST_F(HostileBuildTest, ClientThatNeverReadsAndLeaves) {
    // Runs printing 200,000 lines of 1,000 bytes to a client that reads nothing: the queue fills,
    // the runs' readers wait, the generator blocks on its pipe. The second run kills the first
    // while the first waits for room; then the client goes.
    const std::string lines = script("lines.vlpy", "line = 'x' * 1000\nfor i in range(200000):\n    print(line)");
    auto idle = connect();
    idle->send_text(run_request(lines));
    EXPECT_TRUE(testing::wait_until([&] { return testing::read_standin_log(log()).size() >= 2; }));
    idle->send_text(run_request(lines));
    EXPECT_TRUE(testing::wait_until([&] { return testing::read_standin_log(log()).size() >= 3; }));
    const pid_t first = testing::read_standin_log(log())[1].pid;
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(first); }));
    idle->drop();
    expect_recovered("client gone");

    // Another client's builds go on.
    ws_->send_text(run_request(script("after.vlpy", "print('after')\nwrite_doc('cues_notes.json')")));
    auto after = read_build_until_done(*ws_);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), kOutputPrefix + "after\"}");
    EXPECT_EQ(after.back(), kDone0);
}

TEST(HostileBuildStop, TerminatingTheServiceLeavesNoProcessBehind) {
    testing::TempDir logs;
    const fs::path log = logs.path() / "standin.log";
    testing::Service service(standin_options_in(log, logs.path()));
    ASSERT_TRUE(service.running()) << service.output();
    fs::create_directories(service.project() / "scenes");
    testing::write_file(service.project() / "scenes/stay.vlpy", forking_script("time.sleep(60)"));
    WsClient ws(service.port(), service.with_token("/ws"));
    EXPECT_EQ(ws.read(), kConfig24);
    ws.send_text(R"({"type":"run","path":"scenes/stay.vlpy"})");
    std::vector<std::string> seen;
    std::optional<pid_t> child;
    while (!child) {
        auto m = read_build(ws);
        ASSERT_TRUE(m.has_value());
        seen.push_back(*m);
        child = printed_pid(seen);
    }
    const auto started = testing::read_standin_log(log);
    ASSERT_EQ(started.size(), 1u);
    const fs::path tree_dir = fs::path(started[0].argv[4]).parent_path();

    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    service.wait_exit();
    EXPECT_TRUE(testing::wait_until(
        [&] { return !testing::process_alive(started[0].pid) && !testing::process_alive(*child); }));
    EXPECT_FALSE(fs::exists(tree_dir));
}

}  // namespace
}  // namespace server::service
