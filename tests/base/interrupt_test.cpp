#include "base/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/pending_file.h"
#include "base/temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

// True once `pid` has ended (gone, or a zombie nobody has reaped yet), waiting up to 5 s.
bool ends(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const size_t paren = line.rfind(')');
        if (paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z') return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// Starts `sleep 60` as the leader of a process group of its own.
pid_t start_sleeper() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid > 0) ::setpgid(pid, pid);
    return pid;
}

// The process is interrupted while its main thread is stuck for good: the watcher ends it after
// the grace with the signal's status and its last words, having removed what is still registered
// and killed the registered group, and left alone what its owners committed or kept.
TEST(InterruptDeathTest, AStuckProcessEndsAfterTheGraceWithWhatItMadeUndone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test runs this function again in a new process, which finds the root made here.
    const std::optional<std::string> saved_tmpdir =
        std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    fs::path root;
    if (const char* given = std::getenv("VL_INTERRUPT_TEST_ROOT")) {
        root = given;
    } else {
        char tmpl[] = "/tmp/vl-interrupt-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        ::setenv("VL_INTERRUPT_TEST_ROOT", tmpl, 1);
    }
    ::setenv("TMPDIR", root.c_str(), 1);

    EXPECT_EXIT(
        {
            catch_interrupts();
            end_interrupted_after(200ms, "stopped\n");
            TempDir work = TempDir::create("work-").value();
            std::ofstream(work.path() / "frame0.png") << "pixels";
            TempDir kept = TempDir::create("kept-").value();
            kept.keep();
            PendingFile pending = PendingFile::create(root / "out.mp4").value();
            PendingFile done = PendingFile::create(root / "done.txt").value();
            (void)done.commit(false);
            pid_t sleeper = 0;
            InterruptUndo child = InterruptUndo::kill([&] { return sleeper = start_sleeper(); }, /*group=*/true);
            std::ofstream(root / "sleeper") << sleeper;
            ::raise(SIGINT);
            ::raise(SIGINT);  // a second one changes nothing
            for (;;) ::pause();  // a worker that never looks at the interrupt
        },
        ::testing::ExitedWithCode(interrupt_status(SIGINT)), "^stopped\n$");

    if (saved_tmpdir) ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    else ::unsetenv("TMPDIR");
    ::unsetenv("VL_INTERRUPT_TEST_ROOT");
    std::vector<std::string> names = names_in(root);
    ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "done.txt");
    EXPECT_TRUE(names[1].starts_with("kept-")) << names[1];
    EXPECT_EQ(names[2], "sleeper");
    pid_t sleeper = 0;
    std::ifstream(root / "sleeper") >> sleeper;
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(ends(sleeper)) << "the registered child outlived the process";
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace base
