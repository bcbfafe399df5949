// The service stopped while exports run, and exports of the longest document, as users meet
// them: the real executable on a loopback port, a stub ffmpeg and the Python stand-in, both of
// which can be made to sleep (each with a child of its own, so that a stop must reach the whole
// process group).

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "server/export/docs_support.h"
#include "server/export/events.h"
#include "server/export/sse_support.h"
#include "server/process_support.h"
#include "server/python_support.h"
#include "server/render/ffmpeg_stub_support.h"
#include "server/service/service_support.h"
#include "server/slow_frame_support.h"
#include "server/subprocess_support.h"
#include "server/ws_support.h"

namespace server::exports {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using server::testing::animation_json;
using server::testing::names_in;
using server::testing::read_file;
using server::testing::Service;
using server::testing::ServiceOptions;
using server::testing::SseClient;
using server::testing::TempDir;
using server::testing::wait_until;
using server::testing::write_file;

// A request sent and left waiting for its answer; the connection closes with the object.
class Pending {
public:
    Pending(uint16_t port, const std::string& target, const std::string& body) {
        fd_ = server::testing::connect_loopback(port);
        EXPECT_GE(fd_, 0);
        const std::string raw = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
        EXPECT_EQ(::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL), ssize_t(raw.size()));
    }
    ~Pending() { ::close(fd_); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

private:
    int fd_ = -1;
};

// Process ids written as decimal text, separated by white space, in the given files.
std::vector<pid_t> pids_in(const std::vector<fs::path>& files) {
    std::vector<pid_t> pids;
    for (const fs::path& file : files) {
        std::istringstream in(fs::exists(file) ? read_file(file) : "");
        for (pid_t pid; in >> pid;) pids.push_back(pid);
    }
    return pids;
}

class ExportStop : public ::testing::Test {
protected:
    Service& start(ServiceOptions o = {}) {
        o.env["TMPDIR"] = tmp_.path().native();
        o.processors = 2;  // these exports keep every processor they get busy
        for (const auto& [name, value] : server::testing::python_standin_env({})) o.env[name] = value;
        service_ = std::make_unique<Service>(o);
        fs::create_directories(project() / "scenes");
        fs::create_directories(project() / "exports");
        return *service_;
    }
    fs::path project() const { return service_->project(); }
    void script(const std::string& name, const std::string& code) { write_file(project() / "scenes" / name, code); }
    void document_script(const std::string& name, const std::string& doc) {
        script(name, "write_text(r'''" + doc + "''')\n");
    }
    // Builds scenes/{name} through /ws and waits for its "done" message.
    void build(const std::string& name) {
        server::testing::WsClient ws(service_->port(), service_->with_token("/ws"));
        ws.send_text(R"({"type":"run","path":"scenes/)" + name + "\"}");
        auto messages = ws.read_until(server::testing::is_done);
        ASSERT_FALSE(messages.empty());
        ASSERT_NE(messages.back().find("\"exit_code\":0"), std::string::npos) << messages.back();
    }
    std::string target(const std::string& route) const { return service_->with_token(route); }

    TempDir tmp_;
    std::unique_ptr<Service> service_;
};

// A generator run that sleeps, with a child of its own; both process ids go to gen.pids.
constexpr const char* kSleepingGenerator =
    "import subprocess\n"
    "kid = subprocess.Popen(['sleep', '60'])\n"
    "open('gen.part', 'w').write('%d %d' % (os.getpid(), kid.pid))\n"
    "os.rename('gen.part', 'gen.pids')\n"
    "time.sleep(60)\n";

// Each phase of each export, stopped by one of the three signals: nothing of the export may be
// left (no process, no private directory, no hidden file), and an earlier output of the same
// name stays as it was.
TEST_F(ExportStop, TheServiceStoppedMidExportLeavesNothingBehind) {
    enum class Phase { Rendering, Encoding, Rebuilding, WritingPdf };
    struct Case {
        const char* name;
        Phase phase;
        const char* route;
        const char* body;
        const char* output;  // in exports/, written before the export starts
        int signal;
    };
    const Case cases[] = {
        {"rendering a frame range", Phase::Rendering, "/export-video", R"({"filename":"out.mp4"})", "out.mp4", SIGINT},
        {"encoding a frame range", Phase::Encoding, "/export-video", R"({"filename":"out.mp4"})", "out.mp4", SIGTERM},
        {"encoding a sequence", Phase::Encoding, "/export-seq-video", R"({"seq_path":"seq.vlsq","filename":"out.mp4"})",
         "out.mp4", SIGHUP},
        {"rebuilding a sequence video", Phase::Rebuilding, "/export-seq-video",
         R"({"seq_path":"sleep.vlsq","filename":"out.mp4"})", "out.mp4", SIGTERM},
        {"rebuilding a PDF", Phase::Rebuilding, "/export-pdf",
         R"({"seq_path":"sleep.vlsq","filename":"out","fps":24,"frame_selection":"all_frames"})", "out.pdf", SIGHUP},
        {"rebuilding a package", Phase::Rebuilding, "/export-player", R"({"seq_path":"sleep.vlsq","filename":"out","fps":24})",
         "out.vlpkg", SIGINT},
        {"writing a PDF", Phase::WritingPdf, "/export-pdf",
         R"({"seq_path":"long.vlsq","filename":"out","fps":24,"frame_selection":"all_frames"})", "out.pdf", SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server::testing::FfmpegStub ffmpeg;
        if (c.phase == Phase::Encoding) ffmpeg.set_mode("slowkid");
        Service& service = start();
        ASSERT_TRUE(service.running());
        document_script("short.vlpy", animation_json({{.frames = 3}}));
        document_script("long.vlpy", animation_json({{.frames = 1000000, .width = 160, .height = 90}}));
        script("sleeper.vlpy", kSleepingGenerator);
        write_file(project() / "seq.vlsq", R"({"scene_files": ["scenes/short.vlpy"]})");
        write_file(project() / "long.vlsq", R"({"scene_files": ["scenes/long.vlpy"]})");
        write_file(project() / "sleep.vlsq", R"({"scene_files": ["scenes/short.vlpy", "scenes/sleeper.vlpy"]})");
        write_file(project() / "exports" / c.output, "earlier");
        if (std::string_view(c.route) == "/export-video") build(c.phase == Phase::Rendering ? "long.vlpy" : "short.vlpy");

        std::optional<SseClient> events;
        std::optional<Pending> waiting;
        if (std::string_view(c.route).find("video") != std::string_view::npos) events.emplace(service.port(), target(c.route), c.body);
        else waiting.emplace(service.port(), target(c.route), c.body);

        auto private_frames = [&] {
            for (auto& dir : fs::directory_iterator(tmp_.path()))
                if (dir.path().filename().native().starts_with("velloran-export-") && !fs::is_empty(dir.path()))
                    return true;
            return false;
        };
        auto hidden_output = [&] {
            for (const std::string& name : names_in(project() / "exports"))
                if (name.front() == '.') return true;
            return false;
        };
        switch (c.phase) {
            case Phase::Rendering: ASSERT_TRUE(wait_until(private_frames, 60s)); break;
            case Phase::Encoding: ASSERT_TRUE(wait_until([&] { return fs::exists(ffmpeg.dir() / "pid"); }, 60s)); break;
            case Phase::Rebuilding: ASSERT_TRUE(wait_until([&] { return fs::exists(project() / "gen.pids"); }, 60s)); break;
            case Phase::WritingPdf: ASSERT_TRUE(wait_until(hidden_output, 60s)); break;
        }
        const std::vector<pid_t> children =
            pids_in({ffmpeg.dir() / "pid", ffmpeg.dir() / "kid", project() / "gen.pids"});
        if (c.phase == Phase::Encoding || c.phase == Phase::Rebuilding) ASSERT_EQ(children.size(), 2u);

        std::optional<int> status = service.stop_with(c.signal, 30s);
        ASSERT_TRUE(status) << "the service did not end";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << *status;
        for (pid_t pid : children)
            EXPECT_TRUE(wait_until([&] { return !server::testing::process_alive(pid); }, 5s)) << "process " << pid;
        EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{});
        EXPECT_EQ(names_in(project() / "exports"), std::vector<std::string>{c.output});
        EXPECT_EQ(read_file(project() / "exports" / c.output), "earlier");
        service_.reset();
    }
}

// A preview and an export each deep in a frame that takes minutes, which nothing can interrupt:
// a stop still ends the service within seconds, and what the export made goes with it.
TEST_F(ExportStop, AStopEndsTheServiceWhateverItsFramesAreDoing) {
    server::testing::FfmpegStub ffmpeg;
    Service& service = start();
    ASSERT_TRUE(service.running());
    document_script("slow.vlpy", server::testing::slow_path_document(24));
    write_file(project() / "exports" / "out.mp4", "earlier");
    build("slow.vlpy");

    const int preview = server::testing::connect_loopback(service.port());
    ASSERT_GE(preview, 0);
    const std::string get = "GET " + target("/frame/0") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(preview, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
    SseClient events(service.port(), target("/export-video"), R"({"filename":"out.mp4"})");
    ASSERT_EQ(events.status(), 200);
    auto private_dir = [&] {
        for (const std::string& name : names_in(tmp_.path()))
            if (name.starts_with("velloran-export-")) return true;
        return false;
    };
    ASSERT_TRUE(wait_until(private_dir, 60s));
    // Once the export's workers are inside their frames, an interrupt no longer reaches them.
    std::this_thread::sleep_for(1s);
    const std::vector<pid_t> children = server::testing::children_of(service.pid());

    const auto stopped = std::chrono::steady_clock::now();
    std::optional<int> status = service.stop_with(SIGTERM, 30s);
    const auto took = std::chrono::steady_clock::now() - stopped;
    ::close(preview);
    ASSERT_TRUE(status) << "the service did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    EXPECT_LT(took, 30s);
    for (pid_t pid : children)
        EXPECT_TRUE(wait_until([&] { return !server::testing::process_alive(pid); }, 5s)) << "process " << pid;
    EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{});
    EXPECT_EQ(names_in(project() / "exports"), std::vector<std::string>{"out.mp4"});
    EXPECT_EQ(read_file(project() / "exports" / "out.mp4"), "earlier");
}

// A built document of 4,294,967,295 frames under an address-space limit: the exports start and
// report progress instead of listing every frame first, the PDF of all its frames is under way
// rather than answered with a plain 500, and the service goes on answering. A stop then ends
// all of them cleanly.
TEST_F(ExportStop, TheLongestDocumentExportsUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#endif
    server::testing::FfmpegStub ffmpeg;
    ServiceOptions options;
    options.address_space_limit = uint64_t(6) << 30;
    Service& service = start(options);
    ASSERT_TRUE(service.running());
    const std::string longest =
        R"({"version": 1, "scenes": [{"name": "h", "width": 1280, "height": 720, "background": "#ffffff", )"
        R"("frames": 4294967295, "children": [], "nodes": []}]})";
    document_script("longest.vlpy", longest);
    write_file(project() / "seq.vlsq", R"({"scene_files": ["scenes/longest.vlpy"]})");
    build("longest.vlpy");

    const std::pair<const char*, const char*> videos[] = {
        {"/export-video", R"({"filename":"h.mp4"})"},
        {"/export-seq-video", R"({"seq_path":"seq.vlsq","filename":"s.mp4"})"},
    };
    std::vector<std::unique_ptr<SseClient>> streams;
    for (const auto& [route, body] : videos) {
        SCOPED_TRACE(route);
        streams.push_back(std::make_unique<SseClient>(service.port(), target(route), body));
        for (int i = 0; i < 3; ++i) {
            auto event = streams.back()->next_event();
            ASSERT_TRUE(event);
            EXPECT_TRUE(event->ends_with(R"(,"total":4294967295,"type":"progress"})")) << *event;
        }
    }
    Pending pdf(service.port(), target("/export-pdf"),
                R"({"seq_path":"seq.vlsq","filename":"h","fps":24,"frame_selection":"all_frames"})");
    // A document without cues is a PDF of no page, answered as usual.
    EXPECT_EQ(service.request("POST", target("/export-pdf"),
                              R"({"seq_path":"seq.vlsq","filename":"cues","fps":24,"frame_selection":"cue_frames"})",
                              {{"Content-Type", "application/json"}})
                  .body,
              R"({"success":true,"path":"exports/cues.pdf"})");
    EXPECT_EQ(service.get(target("/ls?path=.")).status, 200);
    EXPECT_EQ(service.get(target("/frame/4294967294")).status, 200);

    std::optional<int> status = service.stop_with(SIGTERM, 30s);
    ASSERT_TRUE(status) << "the service did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{});
    EXPECT_EQ(names_in(project() / "exports"), std::vector<std::string>{"cues.pdf"});
}

}  // namespace
}  // namespace server::exports
