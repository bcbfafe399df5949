// One scene generator run of a sequence export, against the Python stand-in.

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "server/export/project_support.h"
#include "server/export/rebuild.h"
#include "server/process_support.h"
#include "server/lancher/command.h"
#include "server/python_support.h"

namespace server::exports {
namespace {

namespace fs = std::filesystem;
using server::testing::read_file;
using server::testing::write_file;

class PythonRun : public ::testing::Test {
protected:
    void SetUp() override { server::testing::use_python_standin({}); }
    base::Status run(const std::string& script_text, std::optional<fs::path> prologue = {}, uint32_t fps = 24) {
        write_file("s.vlpy", script_text);
        return run_python_to_json("s.vlpy", prologue, fps, project_.tmp() / "scene_0.json");
    }

    server::testing::ProjectDir project_;
};

TEST_F(PythonRun, Outcomes) {
    const uint64_t first_id = lancher::RUN_ID.load();
    ASSERT_TRUE(run("write_text('%d %s' % (fps, prologue))", project_.path() / "prologue.py", 7).ok());
    EXPECT_EQ(read_file(project_.tmp() / "scene_0.json"), "7 " + (project_.path() / "prologue.py").native());
    fs::remove(project_.tmp() / "scene_0.json");

    EXPECT_EQ(run("sys.stdout.write('noise\\n'); sys.stderr.write('boom\\n'); sys.exit(2)").error().message,
              "python3 exited with code Some(2): boom");
    EXPECT_EQ(run("pass").error().message, "python3 did not produce output file");
    EXPECT_EQ(run("os.kill(os.getpid(), 9)").error().message, "python3 exited with code None: ");
    // Each run takes the next id of the counter the editor's builds share.
    EXPECT_EQ(lancher::RUN_ID.load(), first_id + 4);
}

TEST_F(PythonRun, ChattyErrorOutputDoesNotBlock) {
    // More than a pipe holds on standard error, then on standard output, then a failure.
    base::Status done = run("sys.stderr.write('e' * 300000 + '\\n'); sys.stdout.write('o' * 300000); "
                            "sys.stdout.flush(); sys.stderr.write('last words\\n'); sys.exit(3)");
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(done.error().message.starts_with("python3 exited with code Some(3): eeee"));
    EXPECT_TRUE(done.error().message.ends_with("e\nlast words"));
}

// A script whose run leaves a process behind that holds its output: the run ends with the
// script, and what it left is killed with its process group.
TEST_F(PythonRun, WhatARunLeavesBehindEndsWithIt) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run("import subprocess\n"
                    "kid = subprocess.Popen(['sh', '-c', 'trap \"\" TERM HUP; while :; do echo tick; sleep 1; done'])\n"
                    "open('kid.pid', 'w').write(str(kid.pid))\n"
                    "write_text('{}')\n")
                    .ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    const pid_t kid = std::stoi(read_file("kid.pid"));
    EXPECT_TRUE(server::testing::wait_until([&] { return !server::testing::process_alive(kid); }));
}

TEST_F(PythonRun, RefusedBeforeStarting) {
    const std::string nul_script("s.vlpy\0; rm -rf x", 17);
    EXPECT_EQ(run_python_to_json(nul_script, std::nullopt, 24, project_.tmp() / "t.json").error().message,
              "failed to spawn python3: nul byte found in provided data");

    server::testing::ScopedEnv no_python("PATH", project_.tmp().native());
    base::Status missing = run("write_text('{}')");
    EXPECT_EQ(missing.error().message, "failed to spawn python3: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace server::exports
