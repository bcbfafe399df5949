#include "base/pending_file.h"

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace base
