// Start-up cost of the real executable: process start, runtime, logging, resources and the
// command line, up to the printed help.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Spawns the executable with its output discarded and waits for it to exit, so an iteration times
// the child's whole life; a result other than 0 marks the benchmark as failed.
extern char** environ;

namespace {

int run_to_devnull(std::vector<std::string> args) {
    // These pointers reach into the strings of args, which must stay unchanged until the spawn;
    // the null ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, like a failed spawn.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_StartupToHelp(benchmark::State& state) {
    for (auto _ : state) {
        if (run_to_devnull({VL_VELLORAN_EXE, "--help"}) != 0) state.SkipWithError("velloran --help failed");
    }
}
// Real time, because the work happens in the child, whose CPU time this process's own does not
// include.
BENCHMARK(BM_StartupToHelp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartupToSubcommandHelp(benchmark::State& state) {
    for (auto _ : state) {
        if (run_to_devnull({VL_VELLORAN_EXE, "render-png", "--help"}) != 0)
            state.SkipWithError("velloran render-png --help failed");
    }
}
BENCHMARK(BM_StartupToSubcommandHelp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
