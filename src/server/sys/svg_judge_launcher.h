#pragma once
// Where judge workers come from in the executable: a launcher process forked first thing in
// main, while this process still has one thread, makes each worker as a copy of itself. A worker
// then costs a fork, where starting this executable afresh costs its dynamic linking and the
// libraries' start (some 50 ms). The copies are children of this process (CLONE_PARENT), each
// leading a process group of its own, so this process waits for them, kills them and reads how
// they ended as for workers it started itself.

#include <sys/types.h>

#include <optional>

namespace server::sys {

// The name the launcher goes by (its command name, as ps shows it).
inline constexpr const char* kSvgJudgeLauncherName = "svg-launcher";

// Forks the launcher. Call it first thing in main: it does nothing once the process has a
// second thread (a fork without exec is safe only before), and nothing under a sanitizer.
void start_svg_judge_launcher();

// A new judge worker whose standard input is `socket`, in a process group of its own: its pid,
// or nothing when there is no launcher. A launcher that fails to answer is given up for good.
std::optional<pid_t> launch_svg_judge_worker(int socket);

}  // namespace server::sys
