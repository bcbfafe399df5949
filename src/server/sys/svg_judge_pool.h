#pragma once
// The SVG judge's pool of worker processes (renderer_core/image_cache/svg_judge_hook.h): a child
// that has parsed a drawing unharmed lets this process hand it to the SVG library; raster draws
// are drawn in the children, which hand their pixels back.
//
// The children are judge workers, each leading a process group of its own: copies of the
// launcher (svg_judge_launcher.h), otherwise this executable started with posix_spawn in an
// internal mode. A worker serves one request at a time and many in its life, keeping the
// drawings it parsed (within its share of memory), so that a draw costs a round trip and a draw
// instead of a process start and a parse; a request goes where its drawing is parsed already
// when such a worker is free, and carries the drawing's bytes only when the worker may lack them.
// A worker parses and draws on a thread with the render workers' stack size, under a CPU-time
// limit (svg_judge_cpu_seconds) and an address-space limit, which start once it has the request's
// fonts ready. A worker that dies of the drawing (an abort, a crash, its CPU time) has given its
// verdict; one killed from outside, gone before it started, or stopped or starved past the
// wall-clock bound leaves the judgement to another worker, three tries in all, after which there
// is no verdict (the frame that needed it is refused). A judgement abandoned because this process
// is interrupted ends its worker with its group. Idle workers that end are reaped at once.
// Workers end when this process closes their sockets, which its exit or crash does too.

#include <chrono>
#include <optional>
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
// call's counts. `wall_limit`, for tests, replaces the wall-clock bound of every judgement.
void install_svg_judge(const std::string& executable = "/proc/self/exe",
                       std::optional<std::chrono::milliseconds> wall_limit = std::nullopt);

// Ends the judge's workers and launcher and reaps them, at the end of the process: none
// outlives it. Nothing without a judge installed.
void end_svg_judge();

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
