// Files the exports read that a user or a scene script controls, made hostile: a FIFO that
// would never be written, a link to an endless device, a sparse file far beyond any bound, a
// directory. Each export route refuses each at once with its usual failure, naming the file and
// the reason, while the service's memory stays flat and it goes on answering.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "server/export/docs_support.h"
#include "server/export/events.h"
#include "server/export/sse_support.h"
#include "server/process_support.h"
#include "server/render/ffmpeg_stub_support.h"
#include "server/service/service_support.h"

namespace server::exports {
namespace {

namespace fs = std::filesystem;
using server::testing::animation_json;
using server::testing::Service;
using server::testing::SseClient;
using server::testing::TempDir;
using server::testing::write_file;

const std::map<std::string, std::string> kJson{{"Content-Type", "application/json"}};

struct Hostile {
    std::string kind;
    std::function<void(const fs::path&)> make;  // made in the project by the test
    std::string script;                         // Python making the tree file `out` so
    std::string reason;                         // what the message says after the file's name
};

void make_sparse(const fs::path& p) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(100) << 30), 0);
    ::close(fd);
}

// `bound` is what the file is read within: "16 MiB" for sequences, "256 MiB" for documents.
std::vector<Hostile> hostile_files(const std::string& bound) {
    return {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "os.mkfifo(out)",
         " is not a regular file"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "os.symlink('/dev/zero', out)", " is not a regular file"},
        {"sparse 100 GiB", make_sparse, "f = open(out, 'wb'); f.truncate(100 << 30); f.close()", " is larger than " + bound},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, "os.mkdir(out)", " is a directory"},
    };
}

class ExportHostileInputs : public ::testing::Test {
protected:
    void SetUp() override {
        ffmpeg_.emplace();  // found by the service started below
        auto o = server::testing::standin_options();
        o.env["TMPDIR"] = tmp_.path().native();
        svc_ = std::make_unique<Service>(o);
        ASSERT_TRUE(svc_->running()) << svc_->output();
        fs::create_directories(project() / "scenes");
        write_file(project() / "scenes/good.vlpy",
                   "write_text(r'''" + animation_json({{.frames = 2, .cues = {1}}}) + "''')\n");
        write_file(project() / "good.vlsq", R"({"scene_files": ["scenes/good.vlpy"]})");
        peak_before_ = peak_kib();
    }
    void TearDown() override {
        // Still answering, nothing left behind, and no file was read into memory.
        EXPECT_EQ(svc_->get(svc_->with_token("/ls")).status, 200);
        for (auto& e : fs::directory_iterator(tmp_.path()))
            for (const char* prefix : {"velloran-seqvideo-", "velloran-pdf-", "velloran-pkg-"})
                EXPECT_FALSE(e.path().filename().native().starts_with(prefix)) << e.path();
        EXPECT_LT(peak_kib() - peak_before_, kPeakGrowthKib) << "peak memory grew";
    }

    const fs::path& project() const { return svc_->project(); }
    long peak_kib() const {
        auto hwm = server::testing::status_field(svc_->pid(), "VmHWM");
        return hwm ? std::stol(*hwm) : 0;
    }
    server::testing::HttpReply post(const std::string& route, const std::string& body) {
        return svc_->request("POST", svc_->with_token(route), body, kJson);
    }
    std::vector<std::string> stream(const std::string& body) {
        SseClient client(svc_->port(), svc_->with_token("/export-seq-video"), body);
        EXPECT_EQ(client.status(), 200);
        return client.all_data();
    }
    // The failure message of each of the three sequence exports for `seq`.
    std::vector<std::string> failures_of(const std::string& seq) {
        std::vector<std::string> messages;
        for (const char* route : {"/export-pdf", "/export-player"}) {
            auto reply =
                post(route, R"({"seq_path":")" + seq + R"(","filename":"out","fps":24,"frame_selection":"cue_frames"})");
            const std::string prefix = R"({"success":false,"error":")";
            EXPECT_TRUE(reply.body.starts_with(prefix) && reply.body.ends_with("\"}")) << route << ": " << reply.body;
            messages.push_back(std::to_string(reply.status) + " " +
                               reply.body.substr(prefix.size(), reply.body.size() - prefix.size() - 2));
        }
        auto events = stream(R"({"seq_path":")" + seq + R"(","filename":"out.mp4"})");
        messages.push_back(events.empty() ? "no event" : events.back());
        return messages;
    }

    TempDir tmp_;
    std::optional<server::testing::FfmpegStub> ffmpeg_;
    std::unique_ptr<Service> svc_;
    long peak_before_ = 0;
    // A file read whole would grow the service by gigabytes; the 16 MiB sequence read at its
    // bound stays far below this. AddressSanitizer's quarantine keeps freed blocks counted.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr long kPeakGrowthKib = 256 * 1024;
#else
    static constexpr long kPeakGrowthKib = 64 * 1024;
#endif
};

TEST_F(ExportHostileInputs, SequenceFiles) {
    const std::vector<Hostile> files = hostile_files("16 MiB");
    for (size_t i = 0; i < files.size(); ++i) {
        const Hostile& h = files[i];
        SCOPED_TRACE(h.kind);
        const std::string seq = "hostile-" + std::to_string(i) + ".vlsq";
        h.make(project() / seq);
        const std::string reason = "Failed to read sequence: " + seq + h.reason;
        EXPECT_EQ(failures_of(seq), (std::vector<std::string>{"400 " + reason, "400 " + reason, error_event(reason)}));
    }
    // Just above the bound is refused too, just below it is read (and then parsed).
    std::string big(16 << 20, ' ');
    write_file(project() / "big.vlsq", big + " ");
    EXPECT_EQ(failures_of("big.vlsq")[0], "400 Failed to read sequence: big.vlsq is larger than 16 MiB");
    write_file(project() / "big.vlsq", big.replace(0, 2, "[]"));
    EXPECT_EQ(failures_of("big.vlsq")[0], "400 Sequence has no scene_files");
    EXPECT_EQ(post("/export-player", R"({"seq_path":"good.vlsq","filename":"out","fps":24})").status, 200);
}

TEST_F(ExportHostileInputs, TreeFilesWrittenByScripts) {
    for (const Hostile& h : hostile_files("256 MiB")) {
        SCOPED_TRACE(h.kind);
        write_file(project() / "scenes/hostile.vlpy", h.script + "\n");
        write_file(project() / "hostile.vlsq", R"({"scene_files": ["scenes/hostile.vlpy"]})");
        const std::vector<std::string> messages = failures_of("hostile.vlsq");
        const std::string tree = "/scene_0.json" + h.reason;
        EXPECT_TRUE(messages[0].starts_with("500 Failed to create PDF: " + tmp_.path().native())) << messages[0];
        EXPECT_TRUE(messages[0].ends_with(tree)) << messages[0];
        EXPECT_TRUE(messages[1].starts_with("500 Failed to create package: " + tmp_.path().native())) << messages[1];
        EXPECT_TRUE(messages[1].ends_with(tree)) << messages[1];
        EXPECT_TRUE(messages[2].starts_with(R"({"message":"Render failed: )")) << messages[2];
        EXPECT_NE(messages[2].find("/json" + tree), std::string::npos) << messages[2];
    }
}

TEST_F(ExportHostileInputs, ImagesOfThePlayerPackage) {
    for (const Hostile& h : hostile_files("1 GiB")) {
        SCOPED_TRACE(h.kind);
        fs::remove_all(project() / "picture.png");
        h.make(project() / "picture.png");
        write_file(project() / "scenes/image.vlpy",
                   "write_text(r'''" + animation_json({{.frames = 2, .image = "picture.png"}}) + "''')\n");
        write_file(project() / "image.vlsq", R"({"scene_files": ["scenes/image.vlpy"]})");
        auto reply = post("/export-player", R"({"seq_path":"image.vlsq","filename":"deck","fps":24})");
        EXPECT_EQ(reply.status, 500);
        EXPECT_TRUE(reply.body.starts_with(R"({"success":false,"error":"Failed to create package: reading image )"))
            << reply.body;
        EXPECT_TRUE(reply.body.ends_with("picture.png" + h.reason + "\"}")) << reply.body;
    }
}

// A FIFO or device where the product goes is refused, not written to: nothing would ever read
// the FIFO, and the export would wait for ever.
TEST_F(ExportHostileInputs, OutputsThatAreNotRegularFiles) {
    fs::create_directories(project() / "exports");
    ASSERT_EQ(::mkfifo((project() / "exports/out.pdf").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", project() / "exports/out.vlpkg");
    ASSERT_EQ(::mkfifo((project() / "exports/out.mp4").c_str(), 0644), 0);
    EXPECT_EQ(failures_of("good.vlsq"),
              (std::vector<std::string>{
                  "500 Failed to create PDF: failed to write exports/out.pdf: No such device or address (os error 6)",
                  "500 Failed to create package: failed to write exports/out.vlpkg: No such device or address (os "
                  "error 6)",
                  error_event("failed to write exports/out.mp4: No such device or address (os error 6)")}));
    EXPECT_TRUE(fs::is_fifo(project() / "exports/out.pdf"));
    EXPECT_TRUE(fs::is_fifo(project() / "exports/out.mp4"));
    EXPECT_TRUE(fs::is_symlink(project() / "exports/out.vlpkg"));
}

}  // namespace
}  // namespace server::exports
