#pragma once
// The SVG judge's pool of worker processes (renderer_core/image_cache/svg_judge_hook.h): a child
// that has parsed a drawing unharmed lets this process hand it to the SVG library; raster draws
// are drawn in the children, which hand their pixels back.
//
// The children are judge workers, each leading a process group of its own: copies of the
// launcher (svg_judge_launcher.h), otherwise this executable started with posix_spawn in an
// internal mode. A worker serves one judgement at a time and many in its life, keeping the
// drawings it parsed, so that a judgement costs a draw instead of a process start and a parse; it
// parses and draws on a thread with the render workers' stack size, under a CPU-time limit of
// kSvgJudgeSeconds per judgement and an address-space limit, which start once it has the
// request's fonts ready. A worker that dies of the drawing (an abort, a crash, its CPU time) has
// given its verdict; one killed from outside, or gone before it started the judgement, leaves it
// to one retry on another worker; one that overruns the wall-clock bound (too slow this time
// only), or whose judgement is abandoned because this process is interrupted, is killed with its
// group. Idle workers that end are reaped at once. Workers end when this process closes their
// sockets, which its exit or crash does too.

#include <string>
#include <string_view>

namespace server::sys {

// argv[1] that makes the executable a judge worker; not a subcommand, and not in any help.
inline constexpr std::string_view kSvgJudgeWorkerArg = "__svg-judge-worker";
// The name a judge worker goes by (its command name, as ps shows it).
inline constexpr const char* kSvgJudgeWorkerName = "svg-judge";

// Installs the judge for every SVG this process parses or draws from now on. The first
// judgement starts the launcher and a worker (a fork of the launcher, or a process start of some
// 50 ms without one), more start as judgements overlap (one per processor at most), and they
// stay for later ones. A process that draws no SVG starts none. The launcher, and without it the
// workers, run `executable` (this one unless a test or benchmark names it); only the first
// call's counts.
void install_svg_judge(const std::string& executable = "/proc/self/exe");

// Starts the judge's launcher now, without waiting for it, for a process about to draw SVG:
// its start then overlaps what comes before the first drawing. Nothing without a judge
// installed, or once started.
void start_svg_judge_early();

// Whether a document's text may name an SVG file (it holds ".svg" in any letter case): a hint
// for start_svg_judge_early, which may be wrong either way.
bool may_name_svg(std::string_view text);

// Makes ready in this process what every worker needs (the system fonts), for the launcher to do
// once before it makes workers as copies of itself.
void prepare_svg_judge_workers();

// A judge worker's main: serves judgements from the socket on standard input until it closes,
// then returns the exit status, with which the process must end at once (sys::exit_process).
int run_svg_judge_worker();

}  // namespace server::sys
