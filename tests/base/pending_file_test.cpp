#include "base/pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/support/small_disk.h"
#include "base/temp_dir.h"
#include "base/utf8.h"

namespace base {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class PendingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = TempDir::create("vl-pending-test-");
        ASSERT_TRUE(dir.ok());
        dir_.emplace(std::move(*dir));
    }
    const fs::path& dir() const { return dir_->path(); }
    std::optional<TempDir> dir_;
};

// Every name the file system takes as a target works: the hidden sibling is shortened to fit,
// keeps the target's (short) extension for writers that choose a format by it, and stays
// valid UTF-8 when the name is cut.
TEST_F(PendingFileTest, EveryAcceptedTargetNameGetsAUsableSibling) {
    const std::string e_acute = "\xC3\xA9";
    struct Case {
        std::string name;
        std::string extension;  // of the hidden sibling
    } cases[] = {
        {"x.mp4", ".mp4"},
        {"noext", ".tmp"},
        {std::string(NAME_MAX - 4, 'a') + ".mp4", ".mp4"},
        {std::string(NAME_MAX - 6, 'b') + ".vlpkg", ".vlpkg"},
        {std::string(242, 'c') + ".mkv", ".mkv"},
        {std::string(NAME_MAX, 'd'), ".tmp"},
        {"e." + std::string(NAME_MAX - 2, 'x'), ".tmp"},  // an extension too long to name a format
        {[&] {
             std::string s;
             while (s.size() + e_acute.size() <= NAME_MAX - 4) s += e_acute;
             return s + ".pdf";
         }(),
         ".pdf"},
    };
    for (const Case& c : cases) {
        ASSERT_LE(c.name.size(), size_t(NAME_MAX));
        const fs::path target = dir() / c.name;
        auto file = PendingFile::create(target);
        ASSERT_TRUE(file.ok()) << c.name.size() << ": " << file.error().message;
        const std::string hidden = file->path().filename().native();
        EXPECT_LE(hidden.size(), size_t(NAME_MAX)) << c.name;
        EXPECT_EQ(hidden.front(), '.');
        EXPECT_TRUE(hidden.ends_with(c.extension)) << hidden;
        EXPECT_TRUE(is_valid_utf8(hidden)) << c.name;
        const uint8_t bytes[] = {'o', 'k'};
        ASSERT_TRUE(file->write(bytes).ok());
        ASSERT_TRUE(file->commit(false).ok()) << c.name;
        EXPECT_EQ(read(target), "ok");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1) << c.name;
        fs::remove(target);
    }
}

TEST_F(PendingFileTest, ReplaceFileCreatesAndReplaces) {
    const fs::path out = dir() / "out.pdf";
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(replace_file(out, bytes("first")).ok());
    ::umask(mask);
    EXPECT_EQ(read(out), "first");
    EXPECT_EQ(mode_of(out), 0644u);

    ::chmod(out.c_str(), 0640);
    ASSERT_TRUE(replace_file(out, bytes("second, longer")).ok());
    EXPECT_EQ(read(out), "second, longer");
    EXPECT_EQ(mode_of(out), 0640u);  // an existing file keeps its permissions
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"out.pdf"});
}

TEST_F(PendingFileTest, ReplaceFileInAMissingDirectoryCreatesNothing) {
    Status s = replace_file(dir() / "no" / "out.pdf", bytes("x"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "failed to create a temporary file in " + (dir() / "no").native() +
                                     ": No such file or directory (os error 2)");
    EXPECT_TRUE(names_in(dir()).empty());
}

// The disk fills up halfway through the write: the old file must survive untouched.
TEST_F(PendingFileTest, ReplaceFileFailingToWriteKeepsThePreviousFile) {
    const fs::path out = dir() / "out.pdf";
    put(out, "previous content");
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4;
    ::setrlimit(RLIMIT_FSIZE, &small);
    Status s = replace_file(out, bytes("a much longer new content"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "failed to write " + out.native() + ": File too large (os error 27)");
    EXPECT_EQ(read(out), "previous content");
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"out.pdf"});
}

TEST_F(PendingFileTest, ReplaceFileThroughALinkKeepsTheLink) {
    put(dir() / "real.pdf", "old");
    fs::create_symlink("real.pdf", dir() / "link.pdf");
    ASSERT_TRUE(replace_file(dir() / "link.pdf", bytes("new")).ok());
    EXPECT_TRUE(fs::is_symlink(dir() / "link.pdf"));
    EXPECT_EQ(read(dir() / "real.pdf"), "new");
}

TEST_F(PendingFileTest, ReplaceFileWritesToAPipeInsteadOfReplacingIt) {
    const fs::path fifo = dir() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read(fifo); });
    Status s = replace_file(fifo, bytes("through the pipe"));
    reader.join();
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"pipe"});
}

TEST_F(PendingFileTest, ReplaceFileRefusesADirectoryInTheWay) {
    fs::create_directory(dir() / "out.pdf");
    Status s = replace_file(dir() / "out.pdf", bytes("x"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "failed to write " + (dir() / "out.pdf").native() + ": Is a directory (os error 21)");
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"out.pdf"});
}

using test_support::SmallDisk;

// A directory that takes no new file has the file written in place. The room for the new
// content is reserved before a byte changes, so a disk too full for it leaves the old content
// whole, for a save and for a replaced output alike; with room, the file grows and shrinks to
// exactly the new content.
TEST_F(PendingFileTest, InPlaceWritesReserveTheRoomFirst) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    SmallDisk disk(dir() / "disk", "size=256k");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs: " << disk.why();
    const fs::path locked = disk.root() / "locked";
    fs::create_directory(locked);
    const fs::path file = locked / "scene.vlpy";
    const std::string old_content(50 * 1024, 'o');
    put(file, old_content);
    if (!disk.lock(locked)) GTEST_SKIP() << "no immutable directories here: " << std::strerror(errno);

    disk.fill("filler");
    const std::string larger(64 * 1024, 'n');
    Status saved = write_regular_file(file, bytes(larger));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message, "No space left on device (os error 28)");
    EXPECT_TRUE(read(file) == old_content) << "now " << read(file).size() << " bytes";
    Status replaced = replace_file(file, bytes(larger));
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().message, "failed to write " + file.native() + ": No space left on device (os error 28)");
    EXPECT_TRUE(read(file) == old_content) << "now " << read(file).size() << " bytes";
    // What fits in the old file's room goes through even now.
    ASSERT_TRUE(write_regular_file(file, bytes("shorter")).ok());
    EXPECT_EQ(read(file), "shorter");

    fs::remove(disk.root() / "filler");
    for (const std::string& text : {larger, std::string("short"), std::string()}) {
        ASSERT_TRUE(write_regular_file(file, bytes(text)).ok()) << text.size();
        EXPECT_TRUE(read(file) == text) << text.size() << " bytes written, " << read(file).size() << " read";
        ASSERT_TRUE(replace_file(file, bytes(text + "!")).ok()) << text.size();
        EXPECT_TRUE(read(file) == text + "!") << text.size() << " bytes and a mark written, " << read(file).size() << " read";
    }
    EXPECT_EQ(names_in(locked), std::vector<std::string>{"scene.vlpy"});
}

// A disk without room for another name (no inode left) cannot take the temporary file: the save
// writes in place, as for a directory that refuses it.
TEST_F(PendingFileTest, SaveWithoutRoomForAnotherNameWritesInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    SmallDisk disk(dir() / "disk", "size=256k,nr_inodes=2");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs: " << disk.why();
    const fs::path file = disk.root() / "scene.vlpy";
    put(file, "old");
    ASSERT_EQ(read(file), "old");
    ASSERT_TRUE(write_regular_file(file, bytes("new and longer")).ok());
    EXPECT_EQ(read(file), "new and longer");
    EXPECT_EQ(names_in(disk.root()), std::vector<std::string>{"scene.vlpy"});
}

}  // namespace
}  // namespace base
