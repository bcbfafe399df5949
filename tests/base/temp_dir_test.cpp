/*
 * Creates temporary directories through a guard object and checks their names, mode and removal,
 * and which directory the system lookup picks. The fixture first makes a directory of its own and
 * points TMPDIR at it, so the guards' directories land under a known root and a test can redirect
 * the variable. Teardown restores the environment, then deletes that root along with anything a
 * kept guard left in it.
 */
#include "base/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

namespace fs = std::filesystem;

// Points TMPDIR somewhere for the life of the fixture and puts it back afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("TMPDIR")) saved_ = v;
        char tmpl[] = "/tmp/vl-tmpdir-test-XXXXXX";
        // mkdtemp writes the chosen name over the six X's, so the template has to be a writable
        // array and root_ is taken from it afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TMPDIR", root_.c_str(), 1);
    }
    void TearDown() override {
        // An unset TMPDIR is not the same as an empty one: with nothing saved the variable is
        // removed, not set to "".
        if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
        else unsetenv("TMPDIR");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
    std::optional<std::string> saved_;
};

TEST_F(TempDirTest, PrivateFreshDirectoryWithThePrefix) {
    auto a = TempDir::create("velloran-video-");
    auto b = TempDir::create("velloran-video-");
    ASSERT_TRUE(a.ok()) << a.error().message;
    ASSERT_TRUE(b.ok()) << b.error().message;
    EXPECT_NE(a->path(), b->path());  // two jobs in the same millisecond never share one
    for (const TempDir* d : {&*a, &*b}) {
        EXPECT_EQ(d->path().parent_path(), root_);
        std::string name = d->path().filename().string();
        EXPECT_EQ(name.rfind("velloran-video-", 0), 0u) << name;
        EXPECT_EQ(name.size(), std::string("velloran-video-").size() + 6) << name;
        struct stat st {};
        ASSERT_EQ(stat(d->path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask keeps the setuid, setgid and sticky bits beside the permissions, so a stray
        // special bit fails too.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

TEST_F(TempDirTest, GuardRemovesTheDirectoryWithItsContent) {
    // Declared outside the block because the paths must outlive the guards, whose destructors run
    // at its closing brace.
    fs::path kept, removed, moved_path;
    {
        auto d = TempDir::create("velloran-export-");
        ASSERT_TRUE(d.ok());
        removed = d->path();
        fs::create_directory(removed / "sub");
        std::ofstream(removed / "sub" / "frame0.png") << "x";

        auto k = TempDir::create("velloran-pdf-");
        ASSERT_TRUE(k.ok());
        kept = k->path();
        k->keep();

        auto m = TempDir::create("velloran-pkg-");
        ASSERT_TRUE(m.ok());
        moved_path = m->path();
        TempDir owner = std::move(m).value();
        EXPECT_EQ(owner.path(), moved_path);
        owner.remove();
        EXPECT_FALSE(fs::exists(moved_path));
        EXPECT_TRUE(owner.path().empty());
    }
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_TRUE(fs::is_directory(kept));
}

TEST_F(TempDirTest, MissingTemporaryDirectoryIsAnError) {
    setenv("TMPDIR", (root_ / "missing").c_str(), 1);
    auto d = TempDir::create("velloran-video-");
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message, "No such file or directory (os error 2)");
}

TEST_F(TempDirTest, SystemTemporaryDirectory) {
    EXPECT_EQ(system_temp_dir(), root_);
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(system_temp_dir(), fs::path("/tmp"));
    unsetenv("TMPDIR");
    EXPECT_EQ(system_temp_dir(), fs::path("/tmp"));
}

}  // namespace
}  // namespace base
