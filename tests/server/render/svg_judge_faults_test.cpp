// SVG judge workers that go for causes not the drawing's, through render-png of the real
// executable: a worker killed from outside in the middle of a draw, or stopped past the
// wall-clock bound, costs a retry on another worker, not the drawing, and no frame lacks it. When
// every worker the run makes is killed, no verdict can be had: the run writes no frame without
// the drawing and ends non-zero, naming it.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/png_support.h"
#include "server/process_support.h"
#include "server/subprocess_support.h"
#include "server/sys/svg_judge_pool.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 3;

// A drawing that keeps a worker busy for a second or so: blurred circles.
std::string heavy_svg() {
    std::string s = R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400">)"
                    R"(<filter id="b"><feGaussianBlur stdDeviation="8"/></filter>)";
    for (int i = 0; i < 40; ++i)
        s += fmt::format(R"x(<circle cx="{}" cy="{}" r="40" fill="#{:02x}30c0" filter="url(#b)"/>)x", i * 37 % 400,
                         i * 53 % 400, i * 40 % 256);
    return s + "</svg>";
}

// Still frames of the drawing, 600 × 600.
std::string document(const fs::path& svg) {
    nlohmann::json node = {{"kind", "image"}, {"file", svg.native()}, {"x", 0}, {"y", 0}, {"w", 600}, {"h", 600}};
    nlohmann::json scene = {{"name", "s"},          {"width", 600},       {"height", 600}, {"frames", kFrames},
                            {"background", "#ffffff"}, {"children", {0}}, {"nodes", {node}}};
    return nlohmann::json{{"version", 1}, {"scenes", {scene}}}.dump();
}

// The judge workers of a velloran process whose command line names `mark`.
std::vector<pid_t> workers_of_run(const std::string& mark) {
    std::vector<pid_t> out;
    for (pid_t pid : processes_named(sys::kSvgJudgeWorkerName)) {
        const std::vector<std::string> fields = stat_fields(pid);
        if (fields.size() > 1 && read_file(fs::path("/proc") / fields[1] / "cmdline").find(mark) != std::string::npos)
            out.push_back(pid);
    }
    return out;
}

struct FaultCase {
    std::string name;
    int signal;
    // Frames drawn without the drawing: those whose draw the fault fell in.
    int frames_without;
    std::string log;  // what the run logs of it ("" for nothing)
};

class SvgJudgeFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SvgJudgeFaults, AVerdictIsNeverWrongForGood) {
    const FaultCase& c = GetParam();
    TempDir dir;
    write_file(dir.path() / "heavy.svg", heavy_svg());
    write_file(dir.path() / "doc.json", document(dir.path() / "heavy.svg"));
    RunOptions options;
    options.env = {{"NO_COLOR", "1"}};
    options.merge_stderr = true;
    options.kill_after = std::chrono::seconds(120);
    // One frame at a time, in order: the fault falls in the first.
    auto render = [&](const std::string& out) {
        return run_velloran({"render-png", "-t", "1", (dir.path() / "doc.json").native(), (dir.path() / out).native()},
                            options);
    };
    RunResult reference = render("reference");
    ASSERT_EQ(reference.status, 0) << reference.out;

    // Once a worker of the run is busy drawing, the fault comes to it, once.
    std::atomic<bool> done{false}, struck{false};
    std::thread fault([&] {
        const std::string mark = (dir.path() / "faulted").native();
        while (!done && !struck) {
            for (pid_t pid : workers_of_run(mark)) {
                if (cpu_seconds(pid) > 0.2 && ::kill(pid, c.signal) == 0) {
                    struck = true;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    RunResult faulted = render("faulted");
    done = true;
    fault.join();
    ASSERT_TRUE(struck) << "no worker was seen drawing";
    ASSERT_EQ(faulted.status, 0) << faulted.out;

    int without = 0;
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(fmt::format("frame {}", f));
        auto want = read_png(dir.path() / "reference" / fmt::format("frame{}.png", f));
        auto got = read_png(dir.path() / "faulted" / fmt::format("frame{}.png", f));
        ASSERT_TRUE(want && got);
        if (got->rgba == want->rgba) continue;
        ++without;
        EXPECT_EQ(f, 0) << "a later frame lacks the drawing: the fault was remembered";
        for (std::size_t i = 0; i < got->rgba.size(); ++i) ASSERT_EQ(got->rgba[i], 255) << "neither drawn nor left out";
    }
    EXPECT_EQ(without, c.frames_without);
    if (c.log.empty()) {
        EXPECT_EQ(faulted.out.find("SVG image not drawn"), std::string::npos) << faulted.out;
    } else {
        EXPECT_NE(faulted.out.find(c.log), std::string::npos) << faulted.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Workers, SvgJudgeFaults,
    ::testing::Values(
        // As the out-of-memory killer would: another worker draws it.
        FaultCase{"killed", SIGKILL, 0, ""},
        // Stopped (or starved) past the wall-clock bound: another worker draws it.
        FaultCase{"stopped", SIGSTOP, 0, ""}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(SvgJudgeFaultsAll, NoFrameLacksADrawingNoWorkerCouldDraw) {
    TempDir dir;
    write_file(dir.path() / "heavy.svg", heavy_svg());
    write_file(dir.path() / "doc.json", document(dir.path() / "heavy.svg"));
    const fs::path out = dir.path() / "frames";
    fs::create_directories(out);
    RunOptions options;
    options.env = {{"NO_COLOR", "1"}};
    options.merge_stderr = true;
    options.kill_after = std::chrono::seconds(120);
    // Every worker of the run is killed as soon as it shows.
    std::atomic<bool> done{false};
    std::atomic<int> kills{0};
    std::thread killer([&] {
        while (!done) {
            for (pid_t pid : workers_of_run(out.native()))
                if (::kill(pid, SIGKILL) == 0) ++kills;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    RunResult r = run_velloran({"render-png", "-t", "1", (dir.path() / "doc.json").native(), out.native()}, options);
    done = true;
    killer.join();
    ASSERT_GT(kills.load(), 0);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("SVG image " + (dir.path() / "heavy.svg").native() +
                         " could not be drawn: no verdict on it could be had"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(out / "frame0.png"));
}

}  // namespace
}  // namespace server::testing
