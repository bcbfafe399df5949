#pragma once
// Where judge workers come from: a launcher makes each worker as a copy of itself. A worker then
// costs a fork of a process that has done nothing but start, where starting this executable
// afresh costs its dynamic linking and the libraries' start (some 50 ms). A batch command whose
// document names an SVG forks the launcher first thing, while it has one thread; otherwise the
// launcher is this executable started the first time a worker is needed. A process that draws no
// SVG has none. The copies
// are children of this process (CLONE_PARENT), each leading a process group of its own, so this
// process waits for them, kills them and reads how they ended as for workers it started itself.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace server::sys {

// argv[1] that makes the executable a launcher (argv[2]: the pid of the process it serves); not
// a subcommand, and not in any help.
inline constexpr std::string_view kSvgJudgeLauncherArg = "__svg-judge-launcher";
// The name the launcher goes by (its command name, as ps shows it).
inline constexpr const char* kSvgJudgeLauncherName = "svg-launcher";

// Forks the launcher from this process, for a process that knows at its start that it will draw
// SVG: a fork costs a few milliseconds where a start costs some 50. Only while this process has
// one thread (a fork without exec is safe only then), so first thing in main; false otherwise.
// The launcher and its workers end with the calling thread.
bool fork_svg_judge_launcher();

// Starts the launcher as `executable` unless there is one; false when it cannot be. The launcher and its workers end
// with the calling thread (their parent-death signal follows the thread that started them): call
// it from one that lasts as long as the process.
bool start_svg_judge_launcher(const std::string& executable);

// What became of a request to the launcher for a worker.
struct Launched {
    enum class Outcome { NoLauncher, Made, Unknown } outcome = Outcome::NoLauncher;
    pid_t pid = -1;  // Made: the worker, a child of this process leading its own group
};

// Asks the launcher for a worker serving `socket` (its end for the worker's standard input),
// waiting a few seconds for the answer. NoLauncher: there is none (or it could not be asked), no
// worker was made; Unknown: the launcher went or did not answer after it was asked (it is given
// up), so a worker may have been made on `socket` or not: its hello on the other end tells.
Launched launch_svg_judge_worker(int socket);

// Kills the launcher, if any, and reaps it.
void end_svg_judge_launcher();

// Our end of the launcher's socket, which shows the launcher's end (it hangs up), or -1 when
// there is none. Polled by the thread that started it.
int svg_judge_launcher_socket();

// Reaps the launcher once it has ended (killed from outside), so that none waits as a zombie;
// workers are then started afresh.
void reap_svg_judge_launcher_if_ended();

// A launcher's main, with argv[2]: serves the process `parent` on the socket on standard input
// until it closes or the parent ends, then returns the exit status, with which the process must
// end at once (sys::exit_process).
int run_svg_judge_launcher(const char* parent);

}  // namespace server::sys
