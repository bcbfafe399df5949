// Files that are not regular files where the service reads or writes files it did not make
// (GET /file, PUT /file, the front end, velloran.toml at start and on save): each answers at
// once with a clear refusal, and other requests keep being answered.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "server/service/service_support.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;

const std::string no_device = "No such device or address (os error 6)";
const std::string is_directory = "Is a directory (os error 21)";
const std::string not_regular = " is not a regular file";

struct Blocker {
    std::string kind;
    std::function<void(const fs::path&)> make;
    std::string error;   // the system's text for writing it as a file
    std::string reason;  // what the reader says after the file's name
};

void make_socket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.native().size(), sizeof addr.sun_path);
    std::copy(path.native().begin(), path.native().end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the socket file stays
}

// None of these may be waited on or read: a FIFO without a writer, an endless device, a
// directory, a socket.
const std::vector<Blocker>& blockers() {
    static const std::vector<Blocker> list = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, no_device, not_regular},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, no_device, not_regular},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, is_directory, " is a directory"},
        {"socket", make_socket, no_device, not_regular},
    };
    return list;
}

// A front end of its own, beside the project, with one of every blocker in it.
struct FrontEnd {
    TempDir dir;
    FrontEnd() {
        write_file(dir.path() / "index.html", "front\n");
        for (size_t i = 0; i < blockers().size(); ++i) blockers()[i].make(dir.path() / ("b" + std::to_string(i)));
    }
};

TEST(ServiceHostileFiles, FileRoutesAndFrontEndRefuseAtOnce) {
    FrontEnd web;
    Service svc({.env = {{"VELLORAN_WEB_DIST", web.dir.path().string()}}});
    ASSERT_TRUE(svc.running()) << svc.output();
    const fs::path p = svc.project();
    for (size_t i = 0; i < blockers().size(); ++i) blockers()[i].make(p / ("b" + std::to_string(i)));

    for (size_t i = 0; i < blockers().size(); ++i) {
        const Blocker& b = blockers()[i];
        const std::string name = "b" + std::to_string(i);
        HttpReply read = svc.get(svc.with_token("/file?path=" + name));
        EXPECT_EQ(read.status, 500) << b.kind;
        EXPECT_EQ(read.body, "could not read file") << b.kind;
        // A directory of the front end is answered by its index.html, which it lacks.
        HttpReply front = svc.get(b.kind == "directory" ? "/" + name + "/" : "/" + name);
        EXPECT_EQ(front.status, 404) << b.kind;
        HttpReply save = svc.request("PUT", svc.with_token("/file?path=" + name), "saved");
        EXPECT_EQ(save.status, 500) << b.kind;
        EXPECT_EQ(save.body, b.error) << b.kind;
    }
    EXPECT_TRUE(fs::is_fifo(p / "b0"));  // refused, not replaced

    // Many at once, as the front end's retries would send them: nothing waits on the FIFO.
    std::vector<std::thread> clients;
    for (int i = 0; i < 24; ++i) {
        clients.emplace_back([&] { EXPECT_EQ(svc.get(svc.with_token("/file?path=b0")).status, 500); });
        clients.emplace_back([&] { EXPECT_EQ(svc.get("/b0").status, 404); });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(svc.get(svc.with_token("/ls")).status, 200);
    EXPECT_EQ(svc.get("/").body, "front\n");
}

TEST(ServiceHostileFiles, ConfigurationOnSave) {
    Service svc;
    ASSERT_TRUE(svc.running()) << svc.output();
    const fs::path p = svc.project();
    fs::create_directories(p / "scenes");
    for (const Blocker& b : blockers()) {
        fs::remove(p / "velloran.toml");
        b.make(p / "velloran.toml");
        // Saving another velloran.toml reloads the project's own, which cannot be read.
        HttpReply nested = svc.request("PUT", svc.with_token("/file?path=scenes/velloran.toml"), "fps = 30\n");
        EXPECT_EQ(nested.status, 422) << b.kind;
        EXPECT_EQ(nested.body, "velloran.toml" + b.reason) << b.kind;
        HttpReply own = svc.request("PUT", svc.with_token("/file?path=velloran.toml"), "fps = 30\n");
        EXPECT_EQ(own.status, 500) << b.kind;
        EXPECT_EQ(own.body, b.error) << b.kind;
    }
    fs::remove(p / "velloran.toml");
    EXPECT_EQ(svc.request("PUT", svc.with_token("/file?path=velloran.toml"), "fps = 30\n").status, 204);
}

TEST(ServiceHostileFiles, ConfigurationAtStart) {
    for (const Blocker& b : blockers()) {
        Service svc({.prepare = [&](const fs::path& p) {
            fs::remove(p / "velloran.toml");
            b.make(p / "velloran.toml");
        }});
        if (svc.running()) {
            ADD_FAILURE() << b.kind << ": started";
            continue;
        }
        EXPECT_EQ(svc.wait_exit(), 1) << b.kind;
        EXPECT_NE(svc.output().find("error: failed to load velloran.toml: "), std::string::npos) << b.kind;
        EXPECT_NE(svc.output().find("/velloran.toml" + b.reason + "\n"), std::string::npos)
            << b.kind << ": " << svc.output();
    }
}

}  // namespace
}  // namespace server::testing
