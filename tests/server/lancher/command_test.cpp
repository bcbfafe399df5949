/*
 * Checks how a build's command line is put together and how child processes are started, read,
 * killed and waited for. The command tests compare plain values. The process tests start real `sh`
 * children, take a pipe out of the handle, read it to its end and then wait for the status, so
 * that no child can block on a full pipe while the test waits for its exit.
 */
#include "server/lancher/command.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/process_support.h"

namespace server::lancher {
namespace {

// Reads the pipe to its end.
std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    // A read error ends the loop just as the end of the stream does, so a failure shows up as
    // missing text in the caller's comparison.
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

TEST(BuildPythonCmd, ArgumentsInOrder) {
    struct Case {
        std::optional<std::filesystem::path> prologue;
        bool debug;
        uint32_t fps;
        std::vector<std::string> args;
    };
    // The last row uses the largest uint32_t: passed through a signed 32-bit type it would be
    // printed as -1.
    const Case cases[] = {
        {std::nullopt, false, 30, {"-m", "velloran", "s.vlpy", "/t/tree.json", "30"}},
        {"/p/prologue.py", true, 30,
         {"-m", "velloran", "--prologue", "/p/prologue.py", "--debug", "s.vlpy", "/t/tree.json", "30"}},
        {"/p/prologue.py", false, 0, {"-m", "velloran", "--prologue", "/p/prologue.py", "s.vlpy", "/t/tree.json", "0"}},
        {std::nullopt, true, 4294967295u, {"-m", "velloran", "--debug", "s.vlpy", "/t/tree.json", "4294967295"}},
    };
    for (const Case& c : cases) {
        Command cmd = build_python_cmd("s.vlpy", c.prologue, c.fps, c.debug, "/t/tree.json");
        EXPECT_EQ(cmd.program, "python3");
        EXPECT_EQ(cmd.args, c.args);
        EXPECT_EQ(cmd.argv().front(), "python3");
    }
}

TEST(RunId, TakesConsecutiveValues) {
    uint64_t a = take_run_id();
    uint64_t b = take_run_id();
    // The difference is compared, not the values, so the test does not depend on how many ids were
    // taken before it.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(tree_file_name(7), "velloran_7_tree.json");
}

TEST(GroupChild, LeadsItsOwnGroupAndKillingItEndsGrandchildren) {
    // The grandchild keeps the pipe open; only killing the group lets the reader see its end.
    auto child = GroupChild::spawn(Command{"sh", {"-c", "sleep 60 & echo $!; wait"}});
    ASSERT_TRUE(child.ok()) << child.error().message;
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    sys::Fd out = child->take_stdout();
    std::string first;
    // Read byte by byte up to the newline: read_all would block here, since the sleeping
    // grandchild holds the write end open.
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') first += c;
    pid_t grandchild = std::stoi(first);
    EXPECT_EQ(::getpgid(grandchild), child->pid());

    EXPECT_TRUE(child->kill_group());
    EXPECT_EQ(read_all(out.get()), "");  // end of stream: every writer is gone
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    // A process ended by a signal has no exit code, which sets it apart from one that exits with
    // 0.
    EXPECT_FALSE(status->exit_code.has_value());
    // The grandchild is not a child of this process and cannot be waited for here, so its end is
    // polled.
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(grandchild); }));
}

TEST(GroupChild, InheritsNoDescriptorAboveStandardStreams) {
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 3);
    auto child = GroupChild::spawn(
        Command{"sh", {"-c", "test -e /proc/self/fd/" + std::to_string(leaked) + " && echo inherited || echo clean"}});
    ::close(leaked);
    ASSERT_TRUE(child.ok());
    sys::Fd out = child->take_stdout();
    EXPECT_EQ(read_all(out.get()), "clean\n");
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->exit_code, 0);
}

TEST(GroupChild, ExitStatusAndErrorStream) {
    auto child = GroupChild::spawn(Command{"sh", {"-c", "echo oops >&2; exit 3"}});
    ASSERT_TRUE(child.ok());
    EXPECT_GE(child->exit_fd(), 0);
    sys::Fd err = child->take_stderr();
    EXPECT_EQ(read_all(err.get()), "oops\n");
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->exit_code, 3);
}

TEST(GroupChild, MissingProgramFailsWithSystemText) {
    // The failed exec is reported by spawn itself, not by a child that starts and then exits with
    // an error status.
    auto child = GroupChild::spawn(Command{"velloran-no-such-program", {}});
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace server::lancher
