// The exit statuses and error lines of the real executable.

#include <gtest/gtest.h>

#include "server/subprocess_support.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::TempDir;

// One row of the table: the arguments after the program's name, and the exit status and standard
// error they must lead to.
struct ExitCase {
    std::vector<std::string> args;
    int status;
    std::string err;          // whole standard error, or its prefix when `err_is_prefix`
    bool err_is_prefix = false;
};

TEST(Main, ExitStatusTable) {
    TempDir tmp;
    const std::string dir = tmp.path().string();
    // Valid JSON that is not an animation, so reading succeeds and the failure comes from the
    // parser.
    testing::write_file(tmp.path() / "not-anim.json", "{\"hello\": [1, 2, 3]}");
    // In UTF-8 the byte 0xe9 opens a three-byte sequence, which the quote after it cannot
    // continue, so the file fails as text before it is parsed.
    testing::write_file(tmp.path() / "latin1.json", "{\"name\": \"caf\xe9\"}");
    const std::string out = dir + "/out";

    // The rows fall into three groups: a command that fails while it runs gives 1, a wrong command
    // line gives 2, and a request for help gives 0 with nothing on standard error. Rows marked as
    // a prefix leave the rest of the text open.
    const ExitCase cases[] = {
        {{"render-png", dir + "/missing.json", out}, 1,
         "error: failed to read " + dir + "/missing.json: No such file or directory (os error 2)\n"},
        {{"render-video", dir, out + ".mp4"}, 1, "error: failed to read " + dir + ": Is a directory (os error 21)\n"},
        {{"render-pdf", dir + "/latin1.json", out + ".pdf"}, 1,
         "error: failed to read " + dir + "/latin1.json: stream did not contain valid UTF-8\n"},
        {{"render-png", dir + "/not-anim.json", out, "--font-dir", "fonts"}, 1,
         "error: failed to parse animation JSON: ", true},
        {{"render-video", dir + "/not-anim.json", out + ".mp4"}, 1, "error: failed to parse animation JSON: ", true},
        {{"render-pdf", dir + "/not-anim.json", out + ".pdf"}, 1, "error: failed to parse animation JSON: ", true},
        {{"play", dir + "/show.vlpkg"}, 1,
         "error: cannot open " + dir + "/show.vlpkg: No such file or directory (os error 2)\n"},
        {{}, 2, "Usage: velloran <COMMAND>\n", true},
        {{"frobnicate"}, 2, "error: unrecognized subcommand 'frobnicate'\n", true},
        {{"render-png", "a"}, 2, "error: the following required arguments were not provided:\n", true},
        {{"--help"}, 0, ""},
        {{"help", "init"}, 0, ""},
    };
    for (const ExitCase& c : cases) {
        std::string shown;
        for (auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        RunOptions options;
        // Unset, so that a filter inherited from the environment of the test run has no influence
        // on the result.
        options.env["VELLORAN_LOG"] = std::nullopt;
        auto r = testing::run_velloran(c.args, options);
        EXPECT_EQ(r.status, c.status);
        if (c.err_is_prefix) {
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
            if (c.status == 1) {
                // The first line feed must also be the last character, which means exactly one
                // line. Status 2 is left out of this check because a wrong command line is not
                // held to one line.
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            }
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // A document that cannot be read stops before the output directory exists.
    EXPECT_FALSE(fs::exists(out));
}

TEST(Main, HelpGoesToStandardOutput) {
    auto help = testing::run_velloran({"render-png", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')), "Render all frames from a JSON animation file to PNG images");
    // Not a terminal: no colours in help or reports.
    EXPECT_EQ(help.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(testing::run_velloran({"bogus"}).err.find('\x1b'), std::string::npos);
}

TEST(Main, ClosedStandardOutputDoesNotKillTheProcess) {
    RunOptions options;
    // Writing to a pipe that nobody reads raises SIGPIPE, which by default ends the process. The
    // test requires that no signal ended it and that the status is still 0.
    options.stdout_reader_gone = true;
    auto r = testing::run_velloran({"--help"}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
}

// Opening a project logs "serving project" before the (not yet built) service is reached:
// the log line shows the colour rules.
TEST(Main, NoColorControlsLogColours) {
    TempDir tmp;
    // The open command needs a project, so init creates one in the empty directory first.
    ASSERT_EQ(testing::run_velloran({"init", tmp.path().string()}).status, 0);
    // Takes the two variables as optionals so that a case can tell an unset variable from an empty
    // one, which matters for NO_COLOR.
    auto open_with = [&](std::optional<std::string> no_color, std::optional<std::string> filter) {
        RunOptions options;
        options.env["NO_COLOR"] = std::move(no_color);
        options.env["VELLORAN_LOG"] = std::move(filter);
        // A missing front end stops the start after the log lines this test reads.
        options.env["VELLORAN_WEB_DIST"] = "/nonexistent/dist";
        return testing::run_velloran({"open", tmp.path().string()}, options);
    };

    auto plain = open_with("1", std::nullopt);
    EXPECT_EQ(plain.status, 1);
    // The error goes to standard error and the log to standard output, so the exact comparison
    // holds although log lines were written.
    EXPECT_EQ(plain.err, "error: could not resolve web/dist (/nonexistent/dist): No such file or directory (os error 2)\n");
    EXPECT_NE(plain.out.find("INFO server: serving project directory=" + tmp.path().string()), std::string::npos)
        << plain.out;
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);

    // An empty NO_COLOR counts as not set. The log is then coloured even though its output is not
    // a terminal, unlike the help text.
    auto coloured = open_with("", std::nullopt);
    EXPECT_NE(coloured.out.find("serving project"), std::string::npos);
    EXPECT_NE(coloured.out.find('\x1b'), std::string::npos);

    auto coloured_unset = open_with(std::nullopt, "not a filter!!");  // invalid filter: default "debug"
    EXPECT_NE(coloured_unset.out.find("serving project"), std::string::npos);
    EXPECT_NE(coloured_unset.out.find('\x1b'), std::string::npos);

    // The line looked for is logged at INFO, so the "warn" filter hides it. The start itself still
    // fails with status 1, as in the first case.
    auto quiet = open_with("1", "warn");
    EXPECT_EQ(quiet.out.find("serving project"), std::string::npos);
    EXPECT_EQ(quiet.status, 1);
}

}  // namespace
}  // namespace server
