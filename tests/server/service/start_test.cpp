// Start-up of the service against the system's limits: the watches of the file watcher, the
// open-file limit, and what a failed start leaves behind.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "server/process_support.h"
#include "server/service/service_support.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;

// A prefix that runs the service in a user namespace of its own, where the limit of inotify
// watches is `limit`; nothing where this machine does not allow that. The limit is the
// namespace's own (user.max_inotify_watches): fs.inotify.max_user_watches is the machine's,
// and a process of the real root may write it from any namespace.
std::optional<std::vector<std::string>> with_watch_limit(int limit) {
    if (!fs::exists("/usr/bin/unshare") || !fs::exists("/proc/sys/user/max_inotify_watches")) return std::nullopt;
    const std::string script =
        "echo " + std::to_string(limit) + " > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\"";
    std::vector<std::string> prefix = {"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sh", "-c", script};
    std::vector<std::string> probe = prefix;
    probe.push_back("/bin/true");
    if (run_program(probe).status != 0) return std::nullopt;
    return prefix;
}

std::string machine_watch_limit() { return read_file("/proc/sys/fs/inotify/max_user_watches"); }

TEST(ServiceStart, EveryProjectDirectoryIsWatchedOrTheStartFails) {
    const std::string machine_limit = machine_watch_limit();
    auto limit_3 = with_watch_limit(3);
    if (!limit_3) GTEST_SKIP() << "no user namespace that may set fs.inotify.max_user_watches";
    // The project and 7 directories below it: 8 watches, 3 allowed.
    Service refused({.prepare =
                         [](const fs::path& p) {
                             for (const char* d : {"a/b/c", "d/e", "f", "g"}) fs::create_directories(p / d);
                         },
                     .command_prefix = *limit_3});
    ASSERT_FALSE(refused.running());
    EXPECT_EQ(refused.wait_exit(), 1);
    const std::string out = refused.output();
    EXPECT_NE(out.find("error: failed to watch project directory: "), std::string::npos) << out;
    EXPECT_NE(out.find("No space left on device (os error 28)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("?token="), std::string::npos) << out;

    // Room for the project and one more: a second directory made later is named in a warning.
    Service svc({.command_prefix = *with_watch_limit(2)});
    ASSERT_TRUE(svc.running()) << svc.output();
    fs::create_directory(svc.project() / "first");
    fs::create_directory(svc.project() / "second");
    const std::string second = (fs::canonical(svc.project()) / "second").string();
    EXPECT_TRUE(wait_until([&] { return svc.output().find("cannot watch directory") != std::string::npos; }))
        << svc.output();
    const std::string log = svc.output();
    const size_t warn = log.find("cannot watch directory");
    ASSERT_NE(warn, std::string::npos);
    const std::string line = log.substr(log.rfind('\n', warn) + 1, log.find('\n', warn) - log.rfind('\n', warn));
    EXPECT_NE(line.find("WARN"), std::string::npos) << line;
    EXPECT_NE(line.find(second), std::string::npos) << line;
    EXPECT_EQ(svc.get(svc.with_token("/ls")).status, 200);
    EXPECT_EQ(machine_watch_limit(), machine_limit);
}

// The soft and hard open-file limits of a running process.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

TEST(ServiceStart, SoftOpenFileLimitIsRaisedToTheHardLimit) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
    rlimit mine{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
    const rlim_t hard = std::min<rlim_t>(mine.rlim_max, 4096);
    if (hard <= 256) GTEST_SKIP() << "hard open-file limit too low";
    Service svc({.command_prefix = {"/usr/bin/prlimit", "--nofile=256:" + std::to_string(hard)}});
    ASSERT_TRUE(svc.running()) << svc.output();
    EXPECT_EQ(open_file_limits(svc.pid()), std::make_pair(std::to_string(hard), std::to_string(hard)));
}

TEST(ServiceStart, FailedBindLeavesNoBuildDirectory) {
    Service first;
    ASSERT_TRUE(first.running()) << first.output();
    TempDir tmp;
    Service second({.port = std::to_string(first.port()), .env = {{"TMPDIR", tmp.path().string()}}});
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_NE(second.output().find("error: could not listen on 127.0.0.1:"), std::string::npos) << second.output();
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace server::testing
