/*
 * Exercises the bounded file readers and the size formatter on real files in a temporary
 * directory. A table pairs a function that puts something at a path with the message the reader
 * must give for it. Files just over, exactly at and far beyond the 16 MiB limit show where the
 * bound lies.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The reader of files someone else controls refuses at once, naming the file and the reason,
// whatever is found at the path; what it does read is bounded.
TEST(ReadRegularFile, RefusalsNameTheFileAndTheReason) {
    auto made = TempDir::create("vl-files-test-");
    ASSERT_TRUE(made.ok());
    const fs::path dir = made->path();
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string expected;  // "{path}" stands for the file's path
    } cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "{path} is not a regular file"},
        {"zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "{path} is not a regular file"},
        {"dir", [](const fs::path& p) { fs::create_directory(p); }, "{path} is a directory"},
        {"sparse",
         [](const fs::path& p) {
             // resize_file needs an existing file, hence the empty one first. Growing it to 100
             // GiB writes no data, so the size check is tested without filling the disk.
             put(p, "");
             fs::resize_file(p, std::uintmax_t(100) << 30);
         },
         "{path} is larger than 16 MiB"},
        {"over", [](const fs::path& p) { put(p, std::string((16 << 20) + 1, 'x')); }, "{path} is larger than 16 MiB"},
        {"missing", [](const fs::path&) {}, "No such file or directory (os error 2)"},
        // A link is there to be seen: one that leads nowhere is named.
        {"dangling", [](const fs::path& p) { fs::create_symlink("nowhere", p); },
         "{path}: No such file or directory (os error 2)"},
        {"loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         "{path}: Too many levels of symbolic links (os error 40)"},
    };
    for (const Case& c : cases) {
        const fs::path p = dir / c.name;
        c.make(p);
        // A reader that simply opened the FIFO would wait for a writer that never comes, and
        // /dev/zero has no end, so those cases would hang instead of failing.
        auto read = read_regular_file(p, std::uint64_t(16) << 20);
        ASSERT_FALSE(read.ok()) << c.name;
        std::string expected = c.expected;
        // The "missing" case has no placeholder, since its message carries the reason alone; 6 is
        // the length of "{path}".
        if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, p.native());
        EXPECT_EQ(read.error().message, expected) << c.name;
    }
    // The limit is inclusive: 16777216 bytes are read whole, while the "over" case, one byte
    // longer, is refused.
    put(dir / "exact", std::string(16 << 20, 'y'));
    auto exact = read_regular_file(dir / "exact", std::uint64_t(16) << 20);
    ASSERT_TRUE(exact.ok()) << exact.error().message;
    EXPECT_EQ(exact->size(), std::size_t(16) << 20);
    // 0xE9 opens a three-byte UTF-8 sequence that never continues. At 4 bytes the file is well
    // under the limit of 100, so only the encoding can be at fault.
    put(dir / "latin1", "caf\xe9");
    EXPECT_EQ(read_regular_text_file(dir / "latin1", 100).error().message, "stream did not contain valid UTF-8");
}

TEST(FormatBytes, Units) {
    EXPECT_EQ(format_bytes(std::uint64_t(256) << 20), "256 MiB");
    EXPECT_EQ(format_bytes(std::uint64_t(1) << 30), "1 GiB");
    EXPECT_EQ(format_bytes(2048), "2 KiB");
    EXPECT_EQ(format_bytes(1000), "1000 bytes");
    // A unit is used only when it divides the size exactly: 1 GiB plus 1 MiB becomes 1025 MiB, not
    // a rounded GiB figure, and 1000 stays in bytes.
    EXPECT_EQ(format_bytes((std::uint64_t(1) << 30) + (std::uint64_t(1) << 20)), "1025 MiB");
}

}  // namespace
}  // namespace base
