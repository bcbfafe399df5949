// The sequence exports' shared steps: working directories, the rebuild loop and the messages of
// a finished generator run.

#include "server/export/rebuild.h"

#include <gtest/gtest.h>

#include "server/export/project_support.h"

namespace server::exports {
namespace {

namespace fs = std::filesystem;
using server::testing::ProjectDir;

// Gives generator_outcome a real child exit without Python: standard error is captured for the
// message, standard output is dropped.
base::Result<sys::ChildExit> run_sh(const std::string& script) {
    const std::vector<std::string> argv{"sh", "-c", script};
    return sys::run_child(argv, {.out = sys::ChildOutput::Discard, .err = sys::ChildOutput::Capture});
}

TEST(Rebuild, RunsInOrderAndStopsAtTheFirstFailure) {
    ProjectDir project;
    std::vector<std::pair<std::string, std::string>> runs;
    // The fake runner records each call and writes a tree, except for bad.vlpy, so the loop is
    // tested without starting a process.
    SceneRunner run = [&](const std::string& script, uint32_t fps, const fs::path& output) -> base::Status {
        runs.emplace_back(script, output.filename());
        EXPECT_EQ(fps, 30u);
        if (script == "bad.vlpy") return base::Error("python3 exited with code Some(2): boom");
        server::testing::write_file(output, "{}");
        return {};
    };
    const std::vector<std::string> scripts{"a.vlpy", "scenes/b.vlpy", "bad.vlpy", "c.vlpy"};

    // The first two scripts both succeed. Trees are named by position in the list, not by script,
    // so scenes/b.vlpy gives scene_1.json directly in the directory.
    auto trees = rebuild_scenes(std::span(scripts).first(2), 30, project.tmp(), run);
    ASSERT_TRUE(trees.ok());
    EXPECT_EQ(*trees, (std::vector<fs::path>{project.tmp() / "scene_0.json", project.tmp() / "scene_1.json"}));

    // The first pass left two entries, which would spoil the count of three below.
    runs.clear();
    auto failed = rebuild_scenes(scripts, 30, project.tmp(), run);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "Failed to process 'bad.vlpy': python3 exited with code Some(2): boom");
    ASSERT_EQ(runs.size(), 3u);  // c.vlpy never runs
    EXPECT_EQ(runs[2].second, "scene_2.json");
}

// The order matters: the output file must not exist until the run that writes it, or the "did not
// produce" case would find a tree.
TEST(Rebuild, GeneratorOutcomes) {
    ProjectDir project;
    const fs::path output = project.path() / "tree.json";

    // The captured text is trimmed, so "  boom " and its newline become "boom", and "out" from
    // standard output does not appear.
    EXPECT_EQ(generator_outcome(run_sh("echo out; echo '  boom ' >&2; exit 2"), output).error().message,
              "python3 exited with code Some(2): boom");
    EXPECT_EQ(generator_outcome(run_sh("exit 1"), output).error().message, "python3 exited with code Some(1): ");
    // The shell kills itself, so there is no exit code and the message says None. Octal 377 is the
    // byte 0xFF, which is never valid UTF-8 and comes out as U+FFFD.
    EXPECT_EQ(generator_outcome(run_sh("printf 'bad \\377\\n' >&2; kill -9 $$"), output).error().message,
              "python3 exited with code None: bad \ufffd");
    EXPECT_EQ(generator_outcome(run_sh("exit 0"), output).error().message, "python3 did not produce output file");
    EXPECT_TRUE(generator_outcome(run_sh("echo '{}' > " + output.native()), output).ok());

    // The tree from the previous run still exists here, yet the failure to start is what gets
    // reported.
    const std::vector<std::string> missing{"velloran-no-such-program"};
    EXPECT_EQ(generator_outcome(sys::run_child(missing), output).error().message,
              "failed to spawn python3: No such file or directory (os error 2)");
}

TEST(Rebuild, AChildFillingItsErrorPipeFirstStillEnds) {
    // Far more than a pipe holds on standard error before any standard output: reading one
    // stream to its end first would leave the child blocked on the other.
    ProjectDir project;
    // The word "last" is written after both floods, so finding it at the end of the message shows
    // that standard error was read to its end. The explicit exit 3 sets the status whatever the
    // pipelines returned.
    auto run = run_sh("yes eeee | head -c 500000 >&2; yes oooo | head -c 500000; echo last >&2; exit 3");
    ASSERT_TRUE(run.ok());
    auto message = generator_outcome(run, project.path() / "none.json").error().message;
    EXPECT_TRUE(message.starts_with("python3 exited with code Some(3): ")) << message.substr(0, 80);
    EXPECT_TRUE(message.ends_with("\nlast")) << message.substr(message.size() - 20);
}

TEST(Rebuild, WorkspacesArePrivateAndRemoved) {
    ProjectDir project;
    // Declared outside the block so the paths can be compared while both workspaces exist; the
    // directories themselves go when the block ends.
    fs::path first, second;
    {
        auto a = make_workspace("velloran-pdf-", false);
        auto b = make_workspace("velloran-pdf-", false);
        ASSERT_TRUE(a.ok() && b.ok());
        first = a->dir.path();
        second = b->dir.path();
        EXPECT_NE(first, second);  // made within one millisecond, still two directories
        EXPECT_EQ(first.parent_path(), project.tmp());
        EXPECT_TRUE(first.filename().native().starts_with("velloran-pdf-"));
        // The mask keeps the nine permission bits, so this demands exactly 0700: the owner alone
        // has access.
        EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_all);
        // Without the flag, trees go straight into the workspace directory; with it, as below,
        // they get a json subdirectory beside one for frames.
        EXPECT_EQ(a->trees, first);

        auto video = make_workspace("velloran-seqvideo-", true);
        ASSERT_TRUE(video.ok());
        EXPECT_EQ(video->trees, video->dir.path() / "json");
        EXPECT_EQ(video->frames, video->dir.path() / "frames");
        EXPECT_TRUE(fs::is_directory(video->trees) && fs::is_directory(video->frames));
    }
    // The three workspaces were destroyed at the brace above, which must have removed their
    // directories, the video one with its subdirectories included.
    EXPECT_TRUE(project.leftovers().empty());

    // The parent directory does not exist, so creation fails. ProjectDir puts the earlier TMPDIR
    // back when the test ends.
    setenv("TMPDIR", (project.path() / "missing").c_str(), 1);
    EXPECT_EQ(make_workspace("velloran-pkg-", false).error().message,
              "Failed to create temp dir: No such file or directory (os error 2)");
}

TEST(Rebuild, PrologueAndExportsDir) {
    ProjectDir project;
    EXPECT_EQ(resolve_prologue(std::nullopt), std::nullopt);
    // A relative prologue is made absolute against the current directory, while an absolute one is
    // left as it is.
    EXPECT_EQ(resolve_prologue("prologue.py"), fs::current_path() / "prologue.py");
    EXPECT_EQ(resolve_prologue("/abs/p.py"), fs::path("/abs/p.py"));

    ASSERT_TRUE(create_exports_dir().ok());
    // The second call finds the directory already there and must still succeed.
    ASSERT_TRUE(create_exports_dir().ok());
    EXPECT_TRUE(fs::is_directory("exports"));
    // The empty directory has to go first so that a regular file can take its name; an existing
    // path that is not a directory is an error.
    fs::remove("exports");
    server::testing::write_file("exports", "a file in the way");
    EXPECT_EQ(create_exports_dir().error().message, "Failed to create exports dir: File exists (os error 17)");
}

}  // namespace
}  // namespace server::exports
