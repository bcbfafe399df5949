#include "base/pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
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

// A directory that takes no new file has the new content copied over the file on commit. The
// room for it is reserved before a byte changes, so a disk too full for it leaves the old
// content whole, for a save and for a replaced output alike; with room, the file grows and
// shrinks to exactly the new content.
TEST_F(PendingFileTest, TheFallbackTakesTheRoomBeforeTheFileChanges) {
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
// falls back to a staged copy, as for a directory that refuses it.
TEST_F(PendingFileTest, SaveWithoutRoomForAnotherNameFallsBack) {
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

// An old file in a directory that takes no new entry (immutable, on a small disk of its own),
// with TMPDIR pointed at a directory of the test's own, where the fallback stages the content.
class StagedFallbackTest : public PendingFileTest {
protected:
    void SetUp() override {
        PendingFileTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        disk_.emplace(dir() / "disk", "size=4m");
        if (!disk_->mounted()) GTEST_SKIP() << "no tmpfs: " << disk_->why();
        fs::create_directory(locked());
        put(file(), old_content());
        ::chmod(file().c_str(), 0640);
        if (!disk_->lock(locked())) GTEST_SKIP() << "no immutable directories here: " << std::strerror(errno);
        fs::create_directory(staging());
        if (const char* tmpdir = std::getenv("TMPDIR")) saved_tmpdir_ = tmpdir;
        set_tmpdir(staging());
    }
    void TearDown() override {
        if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        disk_.reset();
    }

    static void set_tmpdir(const fs::path& at) { ::setenv("TMPDIR", at.c_str(), 1); }
    fs::path locked() const { return disk_->root() / "locked"; }
    fs::path file() const { return locked() / "old.pdf"; }
    fs::path staging() const { return dir() / "tmp"; }
    // Bytes that differ from line to line, so that any overwritten stretch shows.
    static std::string patterned(size_t size, char base) {
        std::string s(size, ' ');
        for (size_t i = 0; i < size; ++i) s[i] = char(base + (i * 7 + i / 4096) % 23);
        return s;
    }
    static const std::string& old_content() {
        static const std::string content = patterned(300 * 1024, 'a');
        return content;
    }
    // The old file byte for byte, nothing left beside it or in the staging directory.
    void expect_untouched_old_file() const {
        EXPECT_TRUE(read(file()) == old_content()) << "now " << read(file()).size() << " bytes";
        EXPECT_EQ(names_in(locked()), std::vector<std::string>{"old.pdf"});
        EXPECT_TRUE(names_in(staging()).empty());
    }

    std::optional<SmallDisk> disk_;
    std::optional<std::string> saved_tmpdir_;
};

// Written piece by piece, the new content never reaches the old file before commit: it is
// staged below TMPDIR, discarding or dropping the pending file leaves the old one byte for byte,
// and commit makes it the whole new content, longer or shorter, its permission bits kept.
TEST_F(StagedFallbackTest, PiecewiseWritersChangeTheOldFileOnlyAtCommit) {
    struct Entry {
        const char* name;
        Result<PendingFile> (*open)(const fs::path&);
    } entries[] = {
        {"create with the fallback", [](const fs::path& p) { return PendingFile::create(p, true); }},
        {"create_for_save", [](const fs::path& p) { return PendingFile::create_for_save(p); }},
    };
    enum class End { Discard, Destroy, Commit };
    const std::string longer = patterned(700 * 1024, 'A'), shorter = patterned(5000, 'N');
    for (const Entry& entry : entries) {
        for (End end : {End::Discard, End::Destroy, End::Commit}) {
            for (const std::string* content : {&longer, &shorter}) {
                SCOPED_TRACE(::testing::Message() << entry.name << ", end " << int(end) << ", " << content->size()
                                                  << " bytes");
                put(file(), old_content());
                {
                    auto pending = entry.open(file());
                    ASSERT_TRUE(pending.ok()) << pending.error().message;
                    EXPECT_EQ(pending->path().parent_path().parent_path(), staging());
                    ASSERT_TRUE(pending->reserve(content->size()).ok());
                    for (size_t at = 0; at < content->size(); at += 64 * 1024) {
                        ASSERT_TRUE(pending->write(bytes(std::string_view(*content).substr(at, 64 * 1024))).ok());
                        ASSERT_TRUE(read(file()) == old_content()) << "changed after " << at << " bytes were written";
                    }
                    if (end == End::Discard) pending->discard();
                    if (end == End::Commit) {
                        ASSERT_TRUE(pending->commit().ok());
                    }
                }
                if (end == End::Commit) {
                    EXPECT_TRUE(read(file()) == *content) << "now " << read(file()).size() << " bytes";
                    EXPECT_EQ(names_in(locked()), std::vector<std::string>{"old.pdf"});
                    EXPECT_TRUE(names_in(staging()).empty());
                } else {
                    expect_untouched_old_file();
                }
                EXPECT_EQ(mode_of(file()), 0640u);
            }
        }
    }
}

// Writers of content at hand, with room to stage it, without room and without a temporary
// directory at all: the old file is whole until it is whole new; a failure before commit, its
// message as without the fallback, leaves it byte for byte.
TEST_F(StagedFallbackTest, WholeContentWritersChangeTheOldFileOnlyAtCommit) {
    SmallDisk tiny(dir() / "tiny", "size=16k");
    if (!tiny.mounted()) GTEST_SKIP() << "no tmpfs: " << tiny.why();
    enum class Staging { Room, Full, None };
    const std::string refused = "Operation not permitted (os error 1)";
    const std::string no_space = "No space left on device (os error 28)";
    using Writer = Status (*)(const fs::path&, std::span<const uint8_t>);
    const Writer replace = [](const fs::path& p, std::span<const uint8_t> b) { return replace_file(p, b); };
    const Writer save = [](const fs::path& p, std::span<const uint8_t> b) { return write_regular_file(p, b); };
    struct Case {
        const char* name;
        Writer write;
        Staging staging;
        std::string error;  // empty: written
    } cases[] = {
        {"replace_file", replace, Staging::Room, ""},
        {"write_regular_file", save, Staging::Room, ""},
        {"replace_file", replace, Staging::Full, "failed to write " + file().native() + ": " + no_space},
        {"write_regular_file", save, Staging::Full, no_space},
        {"replace_file", replace, Staging::None,
         "failed to create a temporary file in " + locked().native() + ": " + refused},
        {"write_regular_file", save, Staging::None, refused},
    };
    const std::string content = patterned(400 * 1024, 'A');
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << ", staging " << int(c.staging));
        put(file(), old_content());
        set_tmpdir(c.staging == Staging::Room ? staging() : c.staging == Staging::Full ? tiny.root() : dir() / "none");
        Status written = c.write(file(), bytes(content));
        set_tmpdir(staging());
        if (c.error.empty()) {
            ASSERT_TRUE(written.ok()) << written.error().message;
            EXPECT_TRUE(read(file()) == content) << "now " << read(file()).size() << " bytes";
            EXPECT_EQ(names_in(locked()), std::vector<std::string>{"old.pdf"});
        } else {
            ASSERT_FALSE(written.ok());
            EXPECT_EQ(written.error().message, c.error);
            expect_untouched_old_file();
        }
        EXPECT_TRUE(names_in(tiny.root()).empty());
        EXPECT_TRUE(names_in(staging()).empty());
    }
}

}  // namespace
}  // namespace base
