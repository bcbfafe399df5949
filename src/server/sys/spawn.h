#pragma once
// Starting a program as a child process, the one way every child of this process starts, and
// watching for its end without reaping it.
//
// The program is found through PATH and started directly, never through a shell, so no
// argument is ever interpreted. The child inherits no descriptor above 2 (a child that
// outlives a request must not keep the service's port or client sockets open), and starts
// with SIGPIPE at its default action and no blocked signals (this process ignores SIGPIPE,
// and ignored signals survive exec).

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "server/sys/fd.h"

namespace server::sys {

// Where one of the child's standard streams goes.
struct StreamTarget {
    enum class Kind { Null, Inherit, Fd };
    Kind kind = Kind::Null;
    int fd = -1;  // for Kind::Fd: this descriptor becomes the stream

    static StreamTarget null() { return {}; }
    static StreamTarget inherit() { return {Kind::Inherit, -1}; }
    static StreamTarget to(int fd) { return {Kind::Fd, fd}; }
};

struct SpawnOptions {
    StreamTarget in, out, err;
    // The child leads a new process group (its id the child's pid), so that it and everything
    // it starts can be killed together.
    bool new_process_group = false;
};

// Starts argv[0] (looked up in PATH) with the arguments argv[1..] and returns its pid. Fails
// with the system's error text, e.g. "No such file or directory (os error 2)" for a missing
// program, and with "nul byte found in provided data" when an argument holds a NUL byte.
base::Result<pid_t> spawn_process(std::span<const std::string> argv, const SpawnOptions& options);

// A descriptor that becomes readable once the child `pid` has ended: a close-on-exec pidfd,
// which names this very process even after its pid is reused. An empty one when the system
// has no pidfds.
Fd open_exit_fd(pid_t pid);

// How a child ended.
struct ChildEnd {
    std::optional<int> exit_code;  // set when the child exited; absent when a signal ended it
};

// Looks whether the child `pid` has ended, without reaping it, so that its pid (and the id of
// the group it leads) is not given to another process meanwhile: sets `end` once it has, and
// leaves it empty while the child runs. Returns 0 or the error number.
int peek_child_end(pid_t pid, std::optional<ChildEnd>& end);

}  // namespace server::sys
