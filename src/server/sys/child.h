#pragma once
// Running external programs (ffmpeg) to their end.
//
// The program is found through PATH and started directly, never through a shell, so no
// argument is ever interpreted. The child gets /dev/null as standard input (a child started
// from a background job must not stop on the terminal), inherits no descriptor above 2, and
// starts with SIGPIPE at its default action and no blocked signals (this process ignores
// SIGPIPE, and ignored signals survive exec).

#include <cstddef>
#include <span>
#include <string>

#include "base/result.h"

namespace server::sys {

// What becomes of one of the child's output streams.
enum class ChildOutput {
    Null,     // connected to /dev/null
    Discard,  // read while the child runs and dropped
    Capture,  // read while the child runs and kept (see ChildOptions::capture_limit)
};

struct ChildOptions {
    ChildOutput out = ChildOutput::Null;
    ChildOutput err = ChildOutput::Null;
    // Of a captured stream, only the last this many bytes are kept, so a chatty child cannot
    // exhaust memory; what is cut starts at a line boundary.
    size_t capture_limit = size_t(1) << 20;
    // The child leads a process group of its own, and the stop of an interrupted run reaches
    // the whole group. Once the child itself has exited, whatever is left of its group is
    // killed, so that nothing it started outlives it or keeps its output open.
    bool own_group = false;
};

struct ChildExit {
    int exit_code = -1;  // the exit status, or -1 when a signal ended the child
    int signal = 0;      // the signal that ended the child, 0 when it exited
    std::string out;     // standard output when captured
    std::string err;     // standard error when captured

    bool success() const { return signal == 0 && exit_code == 0; }
};

// Starts argv[0] (looked up in PATH) with the arguments argv[1..], reads the piped streams
// concurrently until both end, and waits for the child's exit. Blocks the calling thread:
// call it from the main thread or the blocking pool, never from a runtime worker.
// Fails with the system's error text when the child cannot be started (a missing program
// gives "No such file or directory (os error 2)") or cannot be waited for. When this process is
// interrupted meanwhile (base::catch_interrupts, base::interrupt_now), the child (its group with
// own_group) gets SIGTERM, then SIGKILL after a few seconds, and once it has been reaped the
// call fails with "interrupted": no child outlives an interrupted job.
base::Result<ChildExit> run_child(std::span<const std::string> argv, const ChildOptions& options = {});

}  // namespace server::sys
