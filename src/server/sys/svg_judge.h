#pragma once
// The SVG judge's processes (renderer_core/image_cache/svg_judge.h): a child that has parsed and
// drawn a drawing unharmed lets this process hand it to the SVG library.
//
// The children are judge workers, each leading a process group of its own: copies of the
// launcher (svg_judge_launcher.h) in the executable, otherwise this executable started with
// posix_spawn in an internal mode. A worker serves one judgement at a time and many in its life,
// so that a judgement costs a few milliseconds instead of a process start; it parses and draws on a thread with the render workers' stack
// size, under a CPU-time limit of kSvgJudgeSeconds per judgement and an address-space limit. A
// worker that dies has given its verdict; one that overruns the wall-clock bound, or whose
// judgement is abandoned because this process is interrupted, is killed with its group. Workers
// end when this process closes their sockets, which its exit or crash does too.

#include <string>
#include <string_view>

namespace server::sys {

// argv[1] that makes the executable a judge worker; not a subcommand, and not in any help.
inline constexpr std::string_view kSvgJudgeWorkerArg = "__svg-judge-worker";
// The name a judge worker goes by (its command name, as ps shows it).
inline constexpr const char* kSvgJudgeWorkerName = "svg-judge";

// Installs the judge for every SVG this process parses or draws from now on. The first
// judgement starts a worker (a fork of the launcher, or a process start of some 50 ms without
// one), more start as judgements overlap (one per processor at most), and they stay for later
// ones. A process that draws no SVG starts none. Without a launcher the workers run
// `executable` (this one unless a test or benchmark names it); only the first call's counts.
void install_svg_judge(const std::string& executable = "/proc/self/exe");

// A judge worker's main: serves judgements from the socket on standard input until it closes,
// then returns the exit status, with which the process must end at once (sys::exit_process).
int run_svg_judge_worker();

}  // namespace server::sys
