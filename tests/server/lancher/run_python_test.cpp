#include "server/lancher/run_python.h"

#include <stdlib.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "server/lancher/command.h"
#include "server/process_support.h"
#include "server/python_support.h"
#include "server/runtime/runtime.h"
#include "server/subprocess_support.h"

namespace server::lancher {
namespace {

namespace net = boost::asio;
namespace fs = std::filesystem;

std::string text_of(const BuildProcessMsg& m) { return to_json(m); }

// Runs the build runs of one test against the Python stand-in, in this process.
class RunPythonTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::set_current(&runtime_);
        testing::use_python_standin(log_path());
        auto dir = base::TempDir::create("velloran-build-");
        ASSERT_TRUE(dir.ok());
        tree_dir_.emplace(std::move(dir).value());
    }
    // Runs may still be ending (removing their tree files) after their "done": the runtime stops
    // before it is no longer the current one.
    void TearDown() override {
        runtime_.shutdown();
        runtime::set_current(nullptr);
    }

    fs::path log_path() const { return dir_.path() / "standin.log"; }
    fs::path script(std::string_view body) {
        // The counter gives each script of a test its own name, script0.vlpy, then script1.vlpy,
        // and the command line test relies on these names.
        fs::path p = dir_.path() / ("script" + std::to_string(scripts_++) + ".vlpy");
        testing::write_file(p, body);
        return p;
    }

    // Starts a run; its messages arrive on `channel`. `store` replaces the default slot.
    void start(RunRequest request, KillReceiver kill,
               std::function<void(engine::document::AnimationPtr)> store = {}) {
        if (!store) {
            // The run calls this on a runtime thread, not on the test's thread, hence the lock.
            store = [this](engine::document::AnimationPtr a) {
                std::lock_guard lock(mutex_);
                stored_ = std::move(a);
            };
        }
        RunContext context{tree_dir_->path(), std::move(store)};
        // The runtime is made with two threads; the strand keeps the steps of this coroutine from
        // running at the same time. It is detached because the test follows the run through its
        // messages.
        net::co_spawn(net::make_strand(runtime_.io()),
                      run_python(std::move(request), std::move(context), channel_, std::move(kill)), net::detached);
    }
    BuildProcessMsg next() {
        // The future lets the test thread block with a time limit while the runtime's threads
        // complete the receive.
        auto f = channel_->async_receive(net::use_future);
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no message within 20 s";
            // Returning a Done ends the loop in collect, so a silent run fails the test instead of
            // hanging it. No test expects the code -999.
            return msg::Done{-999};
        }
        return f.get();
    }
    // Every message of one run up to and including its "done".
    std::vector<std::string> run(std::string_view body, RunRequest request = {}) {
        request.script = script(body).string();
        // The switch has to live until the Done is collected: dropping it ends the build just as
        // sending a kill does.
        KillSwitch kill(runtime_.io().get_executor());
        start(std::move(request), kill.subscribe());
        return collect();
    }
    std::vector<std::string> collect() {
        std::vector<std::string> texts;
        for (;;) {
            BuildProcessMsg m = next();
            texts.push_back(text_of(m));
            if (std::holds_alternative<msg::Done>(m)) return texts;
        }
    }
    bool tree_dir_empty() const { return fs::is_empty(tree_dir_->path()); }

    testing::TempDir dir_;
    runtime::Runtime runtime_{2};
    // Optional because the directory comes from a factory that can fail: SetUp fills it in after
    // checking the result.
    std::optional<base::TempDir> tree_dir_;
    // Declared after runtime_, whose io context it is built on, and so destroyed before it. The
    // runs of one test share this channel, so the messages of one run have to be collected before
    // the next one starts.
    std::shared_ptr<BuildChannel> channel_ = std::make_shared<BuildChannel>(runtime_.io(), 64);
    std::mutex mutex_;
    engine::document::AnimationPtr stored_;
    int scripts_ = 0;
};

TEST_F(RunPythonTest, CommandLineWithAndWithoutPrologueAndDebug) {
    RunRequest plain;
    plain.fps = 30;
    // This is the id that the next run will take; the second run then gets first + 1.
    const uint64_t first = RUN_ID.load();
    run("pass", plain);
    RunRequest full;
    full.fps = 12;
    full.debug = true;
    full.prologue = dir_.path() / "prologue.py";
    run("pass", full);

    auto runs = testing::read_standin_log(log_path());
    ASSERT_EQ(runs.size(), 2u);
    const std::string tree0 = (tree_dir_->path() / fmt::format("velloran_{}_tree.json", first)).string();
    const std::string tree1 = (tree_dir_->path() / fmt::format("velloran_{}_tree.json", first + 1)).string();
    // argv[0] is the interpreter as PATH resolved "python3".
    for (auto& r : runs) {
        // Searching backwards from position 0 makes rfind a test for a prefix, so a name with a
        // version, such as python3.12, passes too. The name is then set to plain "python3" so that
        // the whole argument list can be compared.
        EXPECT_EQ(fs::path(r.argv.at(0)).filename().string().rfind("python3", 0), 0u) << r.argv[0];
        r.argv[0] = "python3";
    }
    EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"python3", "-m", "velloran",
                                                      (dir_.path() / "script0.vlpy").string(), tree0, "30"}));
    EXPECT_EQ(runs[1].argv, (std::vector<std::string>{"python3", "-m", "velloran", "--prologue",
                                                      (dir_.path() / "prologue.py").string(), "--debug",
                                                      (dir_.path() / "script1.vlpy").string(), tree1, "12"}));
    // Each build leads its own process group and runs in this process's directory.
    EXPECT_EQ(runs[0].pgid, runs[0].pid);
    EXPECT_EQ(runs[0].cwd, fs::current_path().string());
}

TEST_F(RunPythonTest, SpawnFailureSendsTwoMessagesAndUsesUpItsRunId) {
    const uint64_t first = RUN_ID.load();
    {
        testing::ScopedEnv no_python("PATH", dir_.path().string());
        EXPECT_EQ(run("pass"), (std::vector<std::string>{
                                   R"j({"type":"error","text":"Failed to start python3: No such file or directory (os error 2)"})j",
                                   R"({"type":"done","exit_code":null})"}));
    }
    run("pass");
    auto runs = testing::read_standin_log(log_path());
    // The failed start leaves no entry in the log, so the single entry belongs to the second run.
    ASSERT_EQ(runs.size(), 1u);
    // Without a prologue or debug flag the tree file is argument 4, after python3, -m, velloran
    // and the script. Its number is first + 1 because the failed start took first.
    EXPECT_EQ(runs[0].argv[4], (tree_dir_->path() / fmt::format("velloran_{}_tree.json", first + 1)).string());
}

TEST_F(RunPythonTest, LinesOfBothStreams) {
    // The raw string passes the backslashes on, so Python turns them into bytes. The output then
    // covers a CRLF ending, a carriage return inside a line, an empty line and a last line without
    // a line feed.
    auto texts = run(R"(sys.stdout.buffer.write(b"a\r\nin\rner\n\nlast"); sys.stdout.flush()
sys.stderr.buffer.write(b"warn\r\n"); sys.stderr.flush()
write_doc("two_scenes.json"))");
    // Lines of one stream keep their order; the two streams interleave freely.
    std::vector<std::string> out, err;
    for (const auto& t : texts) {
        if (t.find(R"("type":"output")") != std::string::npos) out.push_back(t);
        if (t.find(R"("type":"error")") != std::string::npos) err.push_back(t);
    }
    EXPECT_EQ(out, (std::vector<std::string>{R"({"type":"output","text":"a"})", R"({"type":"output","text":"in\rner"})",
                                             R"({"type":"output","text":""})", R"({"type":"output","text":"last"})"}));
    EXPECT_EQ(err, (std::vector<std::string>{R"({"type":"error","text":"warn"})"}));
    // Guards the index size() - 2 below, which would wrap around for a shorter list.
    ASSERT_GE(texts.size(), 2u);
    // The tree is the last message before the Done, so the lines of both streams have come before
    // it.
    EXPECT_EQ(texts[texts.size() - 2].rfind(R"({"type":"tree","key_frames":[0,)", 0), 0u) << texts[texts.size() - 2];
    EXPECT_EQ(texts.back(), R"({"type":"done","exit_code":0})");
    EXPECT_NE(stored_, nullptr);
    EXPECT_TRUE(testing::wait_until([&] { return tree_dir_empty(); }));
}

TEST_F(RunPythonTest, InvalidUtf8StopsOnlyItsOwnStream) {
    // The line "before" arrives, the invalid line ends the error stream and "after" is never sent.
    // Standard output goes on, and the build still finishes with its tree.
    auto texts = run(R"(sys.stderr.buffer.write(b"before\n\xff\xfe bad\nafter\n"); sys.stderr.flush()
print("out one"); print("out two")
write_doc("two_scenes.json"))");
    std::vector<std::string> expected_lines = {R"({"type":"error","text":"before"})",
                                               R"({"type":"output","text":"out one"})",
                                               R"({"type":"output","text":"out two"})"};
    // Leaves out the last two messages, the tree and the Done. The rest is sorted on both sides
    // because lines of different streams may arrive in any order.
    std::vector<std::string> lines(texts.begin(), texts.end() - 2);
    std::sort(lines.begin(), lines.end());
    std::sort(expected_lines.begin(), expected_lines.end());
    EXPECT_EQ(lines, expected_lines);
    EXPECT_EQ(texts.back(), R"({"type":"done","exit_code":0})");
}

TEST_F(RunPythonTest, OutcomesOfTheTreeFile) {
    struct Case {
        std::string name, script;
        std::vector<std::string> tail;  // the last messages
        bool stored;
    };
    // A build that exits with 1 or dies by a signal sends no tree, even though it wrote a valid
    // file. When the exit code is 0 but the file cannot be used, an error message comes first and
    // the Done still carries 0, since the code is that of the process and not of the reading.
    const Case cases[] = {
        {"exit 1 after writing a tree", "write_doc('two_scenes.json'); sys.exit(1)", {R"({"type":"done","exit_code":1})"}, false},
        {"exit 0 without a tree file", "pass",
         {R"j({"type":"error","text":"Failed to read the animation written by the build: No such file or directory (os error 2)"})j",
          R"({"type":"done","exit_code":0})"},
         false},
        // The tree file is named when it is a link that leads nowhere.
        {"tree file a dangling link", "os.symlink(out + '.moved', out)",
         {R"j({"type":"error","text":"Failed to read the animation written by the build: {tree}: No such file or directory (os error 2)"})j",
          R"({"type":"done","exit_code":0})"},
         false},
        {"tree file not UTF-8", "open(out, 'wb').write(b'\\xff')",
         {R"({"type":"error","text":"Failed to read the animation written by the build: stream did not contain valid UTF-8"})",
          R"({"type":"done","exit_code":0})"},
         false},
        {"tree file not a document", "write_text('{\"version\": 1, \"scenes\": []}')",
         {R"({"type":"error","text":"failed to parse animation: animation must contain at least one scene"})",
          R"({"type":"done","exit_code":0})"},
         false},
        {"killed by a signal", "write_doc('two_scenes.json'); os.kill(os.getpid(), 9)",
         {R"({"type":"done","exit_code":null})"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Worked out before the run takes the id, so that the {tree} mark in an expected message
        // can be replaced by the real path.
        const fs::path tree = tree_dir_->path() / fmt::format("velloran_{}_tree.json", RUN_ID.load());
        std::vector<std::string> tail = c.tail;
        for (std::string& message : tail)
            if (size_t at = message.find("{tree}"); at != std::string::npos) message.replace(at, 6, tree.native());
        auto texts = run(c.script);
        // The minimum keeps the iterator inside the list when fewer messages arrive than expected;
        // the comparison then fails in the normal way.
        EXPECT_EQ(std::vector<std::string>(texts.end() - std::min(texts.size(), tail.size()), texts.end()), tail);
        // stored_ is not reset between cases, so an animation stored by one case would show up in
        // those after it as well.
        EXPECT_EQ(stored_ != nullptr, c.stored);
        // The tree file goes after the "done" message.
        EXPECT_TRUE(testing::wait_until([&] { return tree_dir_empty(); }));
    }
}

TEST_F(RunPythonTest, KillEndsTheWholeProcessGroup) {
    for (bool close_switch : {false, true}) {
        SCOPED_TRACE(close_switch ? "switch dropped" : "kill sent");
        RunRequest request;
        // The grandchild inherits the pipes: without the group kill "done" would never come.
        request.script = script(R"(import subprocess
child = subprocess.Popen(["sleep", "60"])
write_doc("two_scenes.json")
print(child.pid)
time.sleep(60))")
                             .string();
        // Held by pointer so that one of the two rounds can destroy the switch while the build is
        // still running.
        auto kill = std::make_unique<KillSwitch>(runtime_.io().get_executor());
        start(request, kill->subscribe());
        // The script prints the pid after starting the grandchild and writing the tree, so once
        // this message is here the kill meets a build with both in place.
        BuildProcessMsg first = next();
        ASSERT_TRUE(std::holds_alternative<msg::Output>(first)) << text_of(first);
        pid_t grandchild = std::stoi(std::get<msg::Output>(first).text);

        if (close_switch) {
            kill.reset();
        } else {
            EXPECT_EQ(kill->send(), 1u);
        }
        // A killed build sends neither a tree nor an error, although a complete tree file was
        // there.
        EXPECT_EQ(collect(), (std::vector<std::string>{R"({"type":"done","exit_code":null})"}));
        EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(grandchild); }));
        EXPECT_TRUE(testing::wait_until([&] { return tree_dir_empty(); }));
        EXPECT_EQ(stored_, nullptr);
    }
}

TEST_F(RunPythonTest, AFailureInsideTheRunFailsThatRunOnly) {
    struct Case {
        std::string name;
        std::function<void(engine::document::AnimationPtr)> store;
        std::string error;
    };
    // The store function is called from within the run, so an exception thrown by it is a failure
    // in the middle of the run. std::bad_alloc gets a fixed text, while the other exception is
    // reported with its own what().
    const Case cases[] = {
        {"no memory", [](engine::document::AnimationPtr) { throw std::bad_alloc(); }, "Build failed: out of memory"},
        {"a library's exception", [](engine::document::AnimationPtr) { throw std::out_of_range("key not found"); },
         "Build failed: key not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRequest request;
        request.script = script("print('x'); write_doc('two_scenes.json')").string();
        KillSwitch kill(runtime_.io().get_executor());
        start(request, kill.subscribe(), c.store);
        // The error takes the place of the tree message. The code is still 0 because the Python
        // process itself ended well before the store function threw.
        EXPECT_EQ(collect(), (std::vector<std::string>{R"({"type":"output","text":"x"})",
                                                       R"({"type":"error","text":")" + c.error + "\"}",
                                                       R"({"type":"done","exit_code":0})"}));
        EXPECT_TRUE(testing::wait_until([&] { return tree_dir_empty(); }));
    }
    // The runtime goes on: the next build succeeds.
    EXPECT_EQ(run("write_doc('two_scenes.json')").back(), R"({"type":"done","exit_code":0})");
}

}  // namespace
}  // namespace server::lancher
