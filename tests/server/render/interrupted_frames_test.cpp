// Frames under way when an interrupt comes, through the real executable. An interrupt drops the
// SVG judgements in progress and the image waiting for one is left out of its frame, so such a
// frame must never be written, renamed over an earlier file, or sent: every frame file is either
// what it was before or a whole frame, and every frame the service sends is whole. The document
// shows an SVG whose judgement keeps a worker busy for a while, in a size that changes from frame
// to frame, so that each frame waits for a judgement of its own.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "server/export/sse_support.h"
#include "server/png_support.h"
#include "server/process_support.h"
#include "server/render/ffmpeg_stub_support.h"
#include "server/service/service_support.h"
#include "server/slow_frame_support.h"
#include "server/subprocess_support.h"
#include "server/sys/svg_judge_pool.h"
#include "server/ws_support.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFrames = 3;
// Where the image lies in every frame: its width grows by 20 from frame to frame.
constexpr int kImageX = 10, kImageY = 10, kImageWidth = 200, kImageHeight = 200;

// Turbulence of many octaves over the whole drawing: most of a second of a judge worker's time per
// frame, far within its limit of ten seconds.
std::string heavy_svg() {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">)"
           R"(<filter id="f" x="0" y="0" width="1" height="1">)"
           R"(<feTurbulence baseFrequency="0.05" numOctaves="500"/></filter>)"
           R"x(<rect width="200" height="200" filter="url(#f)"/></svg>)x";
}

nlohmann::json svg_scene(const fs::path& svg) {
    nlohmann::json width = {{"k", {{0, kImageWidth}, {kFrames - 1, kImageWidth + 20 * (kFrames - 1), "linear"}}}};
    nlohmann::json image = {{"kind", "image"}, {"file", svg.native()}, {"x", kImageX}, {"y", kImageY},
                            {"w", width},      {"h", kImageHeight},    {"keep_aspect", false}};
    return {{"name", "svg"},  {"width", kImageX + kImageWidth + 20 * kFrames}, {"height", kImageHeight + 2 * kImageY},
            {"frames", kFrames}, {"background", "#ffffff"}, {"children", {0}}, {"nodes", {image}}};
}

std::string document(const std::vector<nlohmann::json>& scenes) {
    return nlohmann::json{{"version", 1}, {"scenes", scenes}}.dump();
}

// Whether the image was drawn into the frame: most of its box is not the white background.
bool shows_the_image(const std::string& png_bytes) {
    auto png = decode_png(png_bytes);
    if (!png) return false;
    int coloured = 0;
    for (int y = kImageY; y < kImageY + kImageHeight; ++y)
        for (int x = kImageX; x < kImageX + kImageWidth; ++x)
            if (png->at(x, y) != std::array<uint8_t, 4>{255, 255, 255, 255}) ++coloured;
    return coloured > kImageWidth * kImageHeight / 2;
}

std::string frame_name(int n, const char* ext) { return fmt::format("frame{}.{}", n, ext); }

// The judge workers of one run, told from every other process by a mark in their environment.
class JudgeWatch {
public:
    JudgeWatch() : value_(std::to_string(std::random_device{}())) {}
    std::pair<std::string, std::string> env() const { return {"VL_INTERRUPTED_FRAMES_MARK", value_}; }

    // True once a worker has spent a twentieth of a second or more judging over the last 200 ms:
    // a frame is then waiting for its judgement. Called repeatedly.
    bool judging() {
        const auto now = std::chrono::steady_clock::now();
        for (pid_t pid : workers()) {
            const double cpu = cpu_seconds(pid);
            std::deque<Sample>& samples = history_[pid];
            samples.push_back({now, cpu});
            // The front stays the latest sample at least 200 ms old.
            while (samples.size() > 1 && now - samples[1].time >= 200ms) samples.pop_front();
            if (now - samples.front().time >= 200ms && cpu - samples.front().cpu >= 0.05) return true;
        }
        return false;
    }

private:
    std::vector<pid_t> workers() const {
        const std::string mark = env().first + "=" + value_;
        std::vector<pid_t> out;
        for (pid_t pid : processes_named(sys::kSvgJudgeWorkerName))
            if (environment_holds(pid, mark)) out.push_back(pid);
        return out;
    }

    struct Sample {
        std::chrono::steady_clock::time_point time;
        double cpu;  // seconds of processor time used so far
    };
    const std::string value_;
    std::map<pid_t, std::deque<Sample>> history_;
};

bool has_hidden_file(const fs::path& dir) {
    for (const std::string& name : names_in(dir))
        if (name[0] == '.') return true;
    return false;
}

// Everything the peer sends on `fd` until it closes the connection (at most 60 s).
std::string read_to_end(int fd) {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= 0s) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(std::chrono::ceil<std::chrono::milliseconds>(left).count())) <= 0) break;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, size_t(n));
    }
    return all;
}

// The whole chunks of a chunked body that may end anywhere, joined.
std::string dechunk_whole(std::string_view raw) {
    std::string body;
    for (;;) {
        const size_t line_end = raw.find("\r\n");
        if (line_end == std::string_view::npos) break;
        const size_t size = std::stoul(std::string(raw.substr(0, line_end)), nullptr, 16);
        if (size == 0 || raw.size() < line_end + 2 + size) break;
        body.append(raw.substr(line_end + 2, size));
        raw.remove_prefix(std::min(raw.size(), line_end + 2 + size + 2));
    }
    return body;
}

class InterruptedFrames : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(temp_root());
        write_file(dir_.path() / "heavy.svg", heavy_svg());
        write_file(dir_.path() / "doc.json", document({svg_scene(dir_.path() / "heavy.svg")}));
        // The frames as they are when nothing cuts them short.
        RunResult r = velloran({"render-png", doc(), reference().native(), "--write-tree", "--threads",
                                std::to_string(kFrames)});
        ASSERT_EQ(r.status, 0) << r.err;
        for (int n = 0; n < kFrames; ++n)
            ASSERT_TRUE(shows_the_image(read_file(reference() / frame_name(n, "png"))))
                << "frame " << n << " was drawn without its image:\n" << r.out;
    }

    RunResult velloran(const std::vector<std::string>& args, RunOptions options = {}) {
        options.env["TMPDIR"] = temp_root().native();
        options.env["NO_COLOR"] = "1";
        options.env["VELLORAN_LOG"] = "info";
        options.kill_after = std::chrono::seconds(120);
        return run_velloran(args, options);
    }
    std::string doc() const { return (dir_.path() / "doc.json").native(); }
    fs::path reference() const { return dir_.path() / "reference"; }
    fs::path temp_root() const { return dir_.path() / "tmp"; }
    std::string reference_frame(int n) const { return read_file(reference() / frame_name(n, "png")); }

    TempDir dir_;
};

// render-png into a directory of earlier frames, interrupted while a frame waits for its
// judgement: with one thread after a first frame was written (which stays), and with a thread
// per frame while every frame is under way.
TEST_F(InterruptedFrames, RenderPngWritesNoFrameTheInterruptCutShort) {
    struct Case {
        const char* name;
        int signal;
        std::vector<std::string> extra;
        bool after_first_frame;  // interrupted once frame 0 is written
    };
    const Case cases[] = {
        {"interrupted after a frame, with trees", SIGINT, {"--threads", "1", "--write-tree"}, true},
        {"terminated after a frame", SIGTERM, {"--threads", "1"}, true},
        {"terminated with every frame under way", SIGTERM, {"--threads", std::to_string(kFrames)}, false},
        {"interrupted with every frame under way, with trees", SIGINT,
         {"--threads", std::to_string(kFrames), "--write-tree"}, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_.path() / fmt::format("out{}", i++);
        fs::create_directories(out);
        auto earlier = [](const std::string& name) { return "earlier " + name; };
        for (int n = 0; n < kFrames; ++n)
            for (const char* ext : {"png", "json"}) write_file(out / frame_name(n, ext), earlier(frame_name(n, ext)));

        JudgeWatch watch;
        RunOptions options;
        options.env.insert(watch.env());
        auto when = [&](const std::string& so_far) {
            const bool wrote = so_far.find("server::render: wrote ") != std::string::npos;
            return (wrote || !c.after_first_frame) && watch.judging();
        };
        options.interrupt = RunOptions::Interrupt{c.signal, when};
        std::vector<std::string> args{"render-png", doc(), out.native()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = velloran(args, options);

        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 128 + c.signal) << r.out << r.err;
        EXPECT_EQ(r.err, "error: interrupted\n");
        int kept = 0;
        for (int n = 0; n < kFrames; ++n) {
            for (const char* ext : {"png", "json"}) {
                const std::string name = frame_name(n, ext);
                const std::string now = read_file(out / name);
                if (now == earlier(name)) {
                    ++kept;
                    continue;
                }
                EXPECT_TRUE(now == read_file(reference() / name)) << name << " is neither the earlier file nor whole";
            }
        }
        EXPECT_GT(kept, 0) << "no frame was under way when the interrupt came";
        if (c.after_first_frame) {
            EXPECT_TRUE(read_file(out / "frame0.png") == reference_frame(0)) << "a finished frame went";
        }
        EXPECT_FALSE(has_hidden_file(out));
        EXPECT_TRUE(names_in(temp_root()).empty());
    }
}

// The service stopped while a frame it is to send or export waits for its judgement. An export
// deep in a frame that takes minutes keeps the service alive for its last seconds, in which a
// frame cut short would otherwise still go out.
TEST_F(InterruptedFrames, TheServiceSendsAndExportsNoFrameAStopCutShort) {
    enum class Request { Frames, Frame, Export };
    struct Case {
        const char* name;
        Request request;
        int signal;
    };
    const Case cases[] = {
        {"/frames", Request::Frames, SIGINT},
        {"/frame/1", Request::Frame, SIGTERM},
        {"video export", Request::Export, SIGINT},
    };
    nlohmann::json slow_scene = nlohmann::json::parse(slow_path_document(1)).at("scenes").at(0);
    const std::string both = document({svg_scene(dir_.path() / "heavy.svg"), slow_scene});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FfmpegStub ffmpeg;
        JudgeWatch watch;
        ServiceOptions options = standin_options();
        options.env["TMPDIR"] = temp_root().native();
        options.env.insert(watch.env());
        for (const auto& [name, value] : ffmpeg.env()) options.env[name] = value;
        // Two processors: the stop's handler holds one I/O thread while the service waits for the
        // export, the other one sends whatever is ready meanwhile.
        options.processors = 2;
        Service service(options);
        ASSERT_TRUE(service.running()) << service.output();
        write_file(service.project() / "scene.vlpy", "write_text(r'''" + both + "''')\n");
        {
            WsClient ws(service.port(), service.with_token("/ws"));
            ws.send_text(R"({"type":"run","path":"scene.vlpy"})");
            auto messages = ws.read_until(is_done);
            ASSERT_FALSE(messages.empty());
            ASSERT_EQ(nlohmann::json::parse(messages.back()).at("exit_code"), 0) << messages.back();
        }
        SseClient slow(service.port(), service.with_token("/export-video"),
                       R"({"filename":"slow.mp4","scene_index":1})");
        ASSERT_EQ(slow.status(), 200);

        struct Connection {
            int fd = -1;
            ~Connection() {
                if (fd >= 0) ::close(fd);
            }
        } connection;
        int& fd = connection.fd;
        std::optional<SseClient> frames_export;
        if (c.request == Request::Export) {
            frames_export.emplace(service.port(), service.with_token("/export-video"),
                                  R"({"filename":"svg.mp4","scene_index":0,"from_frame":1,"to_frame":1})");
            ASSERT_EQ(frames_export->status(), 200);
        } else {
            fd = connect_loopback(service.port());
            ASSERT_GE(fd, 0);
            const std::string target = c.request == Request::Frames ? fmt::format("/frames?from=0&to={}", kFrames - 1)
                                                                    : std::string("/frame/1");
            const std::string get = "GET " + service.with_token(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
        }
        ASSERT_TRUE(wait_until([&] { return watch.judging(); }, 60s)) << service.output();

        std::optional<int> status = service.stop_with(c.signal, 30s);
        ASSERT_TRUE(status) << "the service did not end";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << *status;
        switch (c.request) {
            case Request::Frames: {
                // Whatever elements came before the connection closed are whole frames.
                const std::string raw = read_to_end(fd);
                const size_t head_end = raw.find("\r\n\r\n");
                const std::string body = dechunk_whole(head_end == std::string::npos ? "" : raw.substr(head_end + 4));
                const std::regex element(R"re(\{"n":(\d+),"png":"([^"]*)"\})re");
                for (std::sregex_iterator it(body.begin(), body.end(), element), end; it != end; ++it) {
                    const int n = std::stoi((*it)[1].str());
                    ASSERT_LT(n, kFrames);
                    std::string expected;
                    const std::string reference = reference_frame(n);
                    base::append_base64(expected,
                                        {reinterpret_cast<const uint8_t*>(reference.data()), reference.size()});
                    EXPECT_TRUE((*it)[2].str() == expected) << "frame " << n << " was sent cut short";
                }
                break;
            }
            case Request::Frame: {
                // No answer, a failure, or the whole frame.
                const std::string raw = read_to_end(fd);
                const size_t head_end = raw.find("\r\n\r\n");
                if (raw.starts_with("HTTP/1.1 200") && head_end != std::string::npos) {
                    EXPECT_TRUE(raw.substr(head_end + 4) == reference_frame(1)) << "the frame was sent cut short";
                }
                break;
            }
            case Request::Export: {
                // The export's only frame was waiting for its judgement: nothing was written.
                for (const std::string& data : frames_export->all_data())
                    EXPECT_EQ(data.find(R"("type":"progress")"), std::string::npos) << data;
                EXPECT_FALSE(fs::exists(ffmpeg.dir() / "args")) << "the encoder was started";
                break;
            }
        }
        EXPECT_TRUE(names_in(temp_root()).empty());
    }
}

}  // namespace
}  // namespace server::testing
