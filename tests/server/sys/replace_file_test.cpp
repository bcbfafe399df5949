/*
 * Runs replace_file on real files in a fresh temporary directory per test, then judges it by the
 * returned status and by what is left on disk. Except in the symbolic link case, the directory is
 * listed afterwards to show that no temporary file stays behind, on success or failure. The umask,
 * the file size limit and the SIGXFSZ handling belong to the whole process, so the tests that
 * change them put them back right after the call.
 */
#include "server/sys/replace_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "server/subprocess_support.h"

namespace server::sys {
namespace {

namespace fs = std::filesystem;
using server::testing::names_in;
using server::testing::read_file;
using server::testing::TempDir;
using server::testing::write_file;

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

mode_t mode_of(const fs::path& p) {
    // Zeroed, so a failed stat gives mode 0, which matches no expected value. The mask drops the
    // file type: 0100644 becomes 0644.
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(ReplaceFile, CreatesAndReplaces) {
    TempDir tmp;
    fs::path out = tmp.path() / "out.pdf";
    // Fixed so that the expected mode does not depend on the caller's environment: 0666 less 022
    // is 0644.
    mode_t mask = umask(022);
    ASSERT_TRUE(replace_file(out, bytes("first")).ok());
    umask(mask);
    EXPECT_EQ(read_file(out), "first");
    EXPECT_EQ(mode_of(out), 0644u);

    chmod(out.c_str(), 0640);
    ASSERT_TRUE(replace_file(out, bytes("second, longer")).ok());
    EXPECT_EQ(read_file(out), "second, longer");
    EXPECT_EQ(mode_of(out), 0640u);  // an existing file keeps its permissions
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out.pdf"});
}

TEST(ReplaceFile, MissingDirectoryCreatesNothing) {
    TempDir tmp;
    base::Status s = replace_file(tmp.path() / "no" / "out.pdf", bytes("x"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "failed to create a temporary file in " + (tmp.path() / "no").native() +
                                     ": No such file or directory (os error 2)");
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

// The disk fills up halfway through the write: the old file must survive untouched.
TEST(ReplaceFile, FailedWriteKeepsThePreviousFile) {
    TempDir tmp;
    fs::path out = tmp.path() / "out.pdf";
    write_file(out, "previous content");
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Passing the limit raises SIGXFSZ, which by default ends the process; when it is ignored, the
    // write fails with EFBIG instead.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit drops, so it can be raised again without privileges. The new content is
    // 25 bytes, well past 4.
    small.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &small);
    base::Status s = replace_file(out, bytes("a much longer new content"));
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "failed to write " + out.native() + ": File too large (os error 27)");
    EXPECT_EQ(read_file(out), "previous content");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out.pdf"});
}

TEST(ReplaceFile, SymbolicLinkKeepsPointingAtTheNewContent) {
    TempDir tmp;
    write_file(tmp.path() / "real.pdf", "old");
    fs::create_symlink("real.pdf", tmp.path() / "link.pdf");
    ASSERT_TRUE(replace_file(tmp.path() / "link.pdf", bytes("new")).ok());
    EXPECT_TRUE(fs::is_symlink(tmp.path() / "link.pdf"));
    EXPECT_EQ(read_file(tmp.path() / "real.pdf"), "new");
}

TEST(ReplaceFile, PipesAreWrittenToNotReplaced) {
    TempDir tmp;
    fs::path fifo = tmp.path() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a pipe for writing normally waits for a reader, so the reading needs a thread of its
    // own.
    std::thread reader([&] { received = read_file(fifo); });
    base::Status s = replace_file(fifo, bytes("through the pipe"));
    // Joined before the assertions: a failing ASSERT returns at once, and destroying a joinable
    // thread terminates the process.
    reader.join();
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"pipe"});
}

TEST(ReplaceFile, DirectoryInTheWay) {
    TempDir tmp;
    fs::create_directory(tmp.path() / "out.pdf");
    base::Status s = replace_file(tmp.path() / "out.pdf", bytes("x"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "failed to write " + (tmp.path() / "out.pdf").native() + ": Is a directory (os error 21)");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out.pdf"});
}

}  // namespace
}  // namespace server::sys
