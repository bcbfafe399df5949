/*
 * Runs the `velloran init` command against temporary directories and compares its exit status, its
 * printed text and what is left on disk. Expected output is put together in printing order: the
 * logo, one line per template file in `kFiles` order, then the closing hint. The paths in it are
 * the directory as given on the command line plus "/" and the file name. Most cases compare whole
 * strings, so a changed space or colour code in the command's output fails them.
 */
#include "server/run_init.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/subprocess_support.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::TempDir;

const std::string kLogo = "\n  \x1b[1m\x1b[95mVel\x1b[0m\n  \x1b[1m\x1b[94m   loran\x1b[0m\n\n";

// The template, byte for byte.
const std::pair<std::string, std::string> kFiles[] = {
    {"velloran.toml", "fps = 24\n\n# Prologue is automatically included into any scene file\nprologue = \"prologue.py\"\n"},
    {"prologue.py",
     "from velloran import *\n\nset_default_scene(width=300, height=200, background=\"white\")\n\n"
     "# Uncomment to set a project-wide default font for every Text node:\n"
     "# set_default_font(\"Inter\", 28, fill=\"black\")\n\n"
     "# Uncomment to set a project-wide default language/theme for every code() block:\n"
     "# set_default_code(\"python\", theme=\"base16-ocean.dark\")\n"},
    {"scenes/scene1.vlpy", "with Scene():\n    stext(\"Hello world!\").fade_out()\n"},
    {"sequences/sequence1.vlsq", "{\n  \"scene_files\": [\n    \"scenes/scene1.vlpy\"\n  ]\n}\n"},
};

std::string created(const std::string& path) { return "  \x1b[92mcreated\x1b[0m " + path + "\n"; }
std::string exists(const std::string& path) {
    return "  \x1b[93m\x1b[1mwarning:\x1b[0m " + path + " already exists, skipping\n";
}
std::string closing(const std::string& dir) {
    return "\n  \x1b[1m\x1b[92minitialized\x1b[0m project in \x1b[1m" + dir + "\x1b[0m\n" +
           "\n  open your project with:\n\n     \x1b[1mvelloran open " + dir + "\x1b[0m\n\n";
}

// Folds stderr into `r.out`, so one comparison also pins where warnings and errors fall between
// the logo and the closing text. Tests that need to know which stream a line went to leave this
// out and read `r.err`.
RunOptions merged(fs::path cwd = {}) {
    RunOptions o;
    o.merge_stderr = true;
    o.cwd = std::move(cwd);
    return o;
}

// Neither "a" nor "b" exists beforehand, so this also shows that missing parent directories are
// created.
TEST(RunInit, WritesTheTemplateIntoANewDirectory) {
    TempDir tmp;
    std::string dir = (tmp.path() / "a" / "b" / "proj").string();
    auto r = testing::run_velloran({"init", dir}, merged());
    EXPECT_EQ(r.status, 0);
    std::string expected = kLogo;
    for (auto& [name, content] : kFiles) expected += created(dir + "/" + name);
    expected += closing(dir);
    EXPECT_EQ(r.out, expected);
    for (auto& [name, content] : kFiles) EXPECT_EQ(testing::read_file(fs::path(dir) / name), content) << name;
    // The template the library hands out is the one written.
    ASSERT_EQ(project_template().size(), std::size(kFiles));
    // The ASSERT above ends the test on a size mismatch, which keeps the index within
    // `project_template()`. Only paths are compared here, since the contents were already checked
    // on disk.
    for (size_t i = 0; i < std::size(kFiles); ++i) EXPECT_EQ(project_template()[i].path, kFiles[i].first);
}

// The edited "fps = 60" differs from the template's "fps = 24", so an overwrite by the second run
// would show. Existing files are no error: the status stays 0 and the closing hint is still
// printed.
TEST(RunInit, SecondRunWarnsAndKeepsFiles) {
    TempDir tmp;
    std::string dir = (tmp.path() / "proj").string();
    ASSERT_EQ(testing::run_velloran({"init", dir}).status, 0);
    testing::write_file(fs::path(dir) / "velloran.toml", "fps = 60\n");

    // Streams stay separate here: the four warnings must go to stderr, while stdout holds just the
    // logo and the closing text.
    auto r = testing::run_velloran({"init", dir});
    EXPECT_EQ(r.status, 0);
    std::string warnings;
    for (auto& [name, content] : kFiles) warnings += exists(dir + "/" + name);
    EXPECT_EQ(r.err, warnings);
    EXPECT_EQ(r.out, kLogo + closing(dir));
    EXPECT_EQ(testing::read_file(fs::path(dir) / "velloran.toml"), "fps = 60\n");
}

// Directories are made before any file is written. A regular file called "scenes" therefore stops
// the run while the project is still empty, and the missing "sequences" shows that no further
// directory is tried after the failure.
TEST(RunInit, FileNamedLikeASubdirectoryFailsBeforeAnyFile) {
    TempDir tmp;
    std::string dir = tmp.path().string();
    testing::write_file(tmp.path() / "scenes", "not a directory");
    auto r = testing::run_velloran({"init", dir}, merged());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kLogo + "  \x1b[91m\x1b[1merror:\x1b[0m failed to create directory " + dir +
                         "/scenes: File exists (os error 17)\n");
    EXPECT_FALSE(fs::exists(tmp.path() / "velloran.toml"));
    EXPECT_FALSE(fs::exists(tmp.path() / "sequences"));
}

TEST(RunInit, ExistingPathsOfAnyKindAreLeftAlone) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "velloran.toml");
    // A subdirectory that is already there is no obstacle: scene1.vlpy is still created inside it.
    fs::create_directories(tmp.path() / "scenes");
    // A dangling link must not lead the write out of the project.
    fs::path outside = tmp.path() / "outside.py";
    fs::create_symlink(outside, tmp.path() / "prologue.py");

    // With "." as the directory, the printed paths start with "./" and are not made absolute.
    auto r = testing::run_velloran({"init", "."}, merged(tmp.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kLogo + exists("./velloran.toml") + exists("./prologue.py") + created("./scenes/scene1.vlpy") +
                         created("./sequences/sequence1.vlsq") + closing("."));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "velloran.toml"));
    // `fs::exists` follows links, so it is asked about the target itself: opening prologue.py for
    // writing through the link would have created outside.py.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(tmp.path() / "prologue.py"));
}

TEST(RunInit, DirectoryEndingInSlashAndNonUtf8Names) {
    TempDir tmp;
    // The byte 0xFF can't occur in valid UTF-8. The directory on disk must keep it, while the
    // printed text shows the replacement character U+FFFD, bytes EF BF BD, in its place. The slash
    // already at the end of the name must not be doubled in the "created" lines.
    std::string dir = (tmp.path() / "p\xff").string() + "/";
    auto r = testing::run_velloran({"init", dir});
    EXPECT_EQ(r.status, 0);
    std::string shown = tmp.path().string() + "/p\xEF\xBF\xBD/";
    EXPECT_NE(r.out.find(created(shown + "velloran.toml")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("project in \x1b[1m" + shown + "\x1b[0m"), std::string::npos);
    EXPECT_TRUE(fs::exists(fs::path(dir) / "sequences/sequence1.vlsq"));
}

TEST(RunInit, UnwritableFileStopsWithEarlierFilesKept) {
    TempDir tmp;
    // The command runs as a different user here, so the temporary directory must be writable for
    // others too.
    chmod(tmp.path().c_str(), 0777);
    fs::create_directories(tmp.path() / "scenes");
    // Mode 0555 allows entering and listing the directory but not creating files in it. Root is
    // not held back by these bits, hence the unprivileged user below.
    chmod((tmp.path() / "scenes").c_str(), 0555);
    std::string dir = tmp.path().string();
    RunOptions options;
    options.as_nobody = true;
    auto r = testing::run_velloran({"init", dir}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "  \x1b[91m\x1b[1merror:\x1b[0m failed to create " + dir +
                         "/scenes/scene1.vlpy: Permission denied (os error 13)\n");
    EXPECT_TRUE(fs::exists(tmp.path() / "prologue.py"));
    EXPECT_FALSE(fs::exists(tmp.path() / "sequences/sequence1.vlsq"));
}

}  // namespace
}  // namespace server
