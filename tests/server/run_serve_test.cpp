/*
 * Checks the random token generator directly, and the `open` command by running it on temporary
 * projects. Each `open` run here ends in an error, so the process exits by itself and its status
 * and messages can be compared. Whether "serving project" shows up in stdout tells how far the
 * start got: it must be absent when the configuration is missing or broken, and present once the
 * configuration has loaded.
 */
#include "server/run_serve.h"

#include <gtest/gtest.h>

#include <set>

#include "server/subprocess_support.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::TempDir;

// 2000 tokens of 32 characters give 64000 draws, about 1032 for each of the 62 allowed characters.
// With even draws, a character missing by chance is practically impossible, so the exact count of
// 62 does not make the test flaky.
TEST(RandomToken, ThirtyTwoLettersAndDigitsEachTimeNew) {
    std::set<std::string> seen;
    std::set<char> chars;
    for (int i = 0; i < 2000; ++i) {
        std::string t = random_token();
        ASSERT_EQ(t.size(), 32u);
        for (char c : t) {
            ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << t;
            chars.insert(c);
        }
        // The set drops repeats, so a size of 2000 at the end means that no token came twice.
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(chars.size(), 62u);  // every character can be drawn
}

// The expected messages below are plain text, unlike the coloured ones of `init`, so runs compared
// with them need colour switched off.
RunOptions quiet_colours() {
    RunOptions o;
    o.env["NO_COLOR"] = "1";
    o.env["VELLORAN_LOG"] = std::nullopt;
    return o;
}

TEST(RunServe, DirectoryWithoutConfiguration) {
    TempDir tmp;
    std::string dir = tmp.path().string();
    auto r = testing::run_velloran({"open", dir}, quiet_colours());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: " + dir + " does not contain velloran.toml — run `velloran init " + dir + "` first\n");
    EXPECT_EQ(r.out.find("serving project"), std::string::npos);

    // A directory that does not exist gets the same message as one that lacks the file.
    auto missing = testing::run_velloran({"open", dir + "/nope"}, quiet_colours());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("does not contain velloran.toml"), std::string::npos);
}

// The value's opening quote is the seventh character of the line, which gives column 7, and the
// six carets cover "fast" together with its quotes.
TEST(RunServe, BrokenConfiguration) {
    TempDir tmp;
    testing::write_file(tmp.path() / "velloran.toml", "fps = \"fast\"\n");
    auto r = testing::run_velloran({"open", tmp.path().string()}, quiet_colours());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "error: failed to load velloran.toml: TOML parse error at line 1, column 7\n"
              "  |\n"
              "1 | fps = \"fast\"\n"
              "  |       ^^^^^^\n"
              "invalid type: string \"fast\", expected u32\n"
              "\n");
    EXPECT_EQ(r.out.find("serving project"), std::string::npos);

    // A directory named velloran.toml exists, but cannot be read as the file.
    TempDir other;
    fs::create_directory(other.path() / "velloran.toml");
    auto dir = testing::run_velloran({"open", other.path().string()}, quiet_colours());
    EXPECT_EQ(dir.status, 1);
    EXPECT_EQ(dir.err, "error: failed to load velloran.toml: " + (other.path() / "velloran.toml").string() +
                           " is a directory\n");
}

TEST(RunServe, ValidProjectIsEnteredAndLogged) {
    TempDir tmp;
    ASSERT_EQ(testing::run_velloran({"init", tmp.path().string()}).status, 0);
    // A relative directory, as typed, is what the log shows.
    RunOptions options = quiet_colours();
    // Starting in the parent directory lets the bare directory name resolve to the project.
    options.cwd = tmp.path().parent_path();
    std::string relative = tmp.path().filename().string();
    // A front end that cannot be found stops the service after both "serving project" lines.
    options.env["VELLORAN_WEB_DIST"] = "no-such-front-end";
    auto r = testing::run_velloran({"open", relative, "--token", "secret-token"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: could not resolve web/dist (no-such-front-end): No such file or directory (os error 2)\n");
    // The leading space and the colon after "server" keep this from matching the "
    // server::service:" line, so the two searches need two separate log lines. The newline at the
    // end pins the whole directory value, so an absolute path would fail.
    EXPECT_NE(r.out.find(" server: serving project directory=" + relative + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" server::service: serving project directory=" + relative + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("secret-token"), std::string::npos);  // the token never reaches the log
}

}  // namespace
}  // namespace server
