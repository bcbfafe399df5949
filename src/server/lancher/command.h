#pragma once
// The scene generator's command line, the process-wide run counter, and the generator's
// process, started in a process group of its own.
//
// Every Python run of the process (the editor's builds and the exports' scene rebuilds) takes
// a run id from RUN_ID, builds its command with build_python_cmd and starts it with
// GroupChild::spawn.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "server/sys/fd.h"

namespace server::lancher {

// A command ready to start: the program (looked up in PATH) and its arguments.
struct Command {
    std::string program;
    std::vector<std::string> args;

    // The program followed by the arguments.
    std::vector<std::string> argv() const;
};

// "python3" with "-m", "velloran", ["--prologue", prologue], ["--debug"], script, output and
// the frame rate in decimal. Nothing else is set: the child inherits the working directory
// (the project directory) and the environment.
Command build_python_cmd(std::string_view script, const std::optional<std::filesystem::path>& prologue, uint32_t fps,
                         bool debug, const std::filesystem::path& output);

// The process-wide run counter, 0 at start; read and advanced only through take_run_id.
extern std::atomic<uint64_t> RUN_ID;
// Takes the next run id in one atomic step: the first run of the process gets 0, and no two
// runs share one.
uint64_t take_run_id();

// The file name of a build's tree file: "velloran_{run_id}_tree.json".
std::string tree_file_name(uint64_t run_id);

// How a started process ended.
struct ExitStatus {
    std::optional<int> exit_code;  // set when the process exited; absent when a signal ended it
};

// A started generator process, the leader of its own process group. The group stays known to
// kill_all_groups until the leader is reaped, and a leader that has ended but is not reaped
// keeps the group's id from being reused, so the group can be killed safely until then.
// Dropping a handle whose process was not reaped kills the group and reaps the leader.
class GroupChild {
public:
    // Which of the child's output streams are piped to this process (the others go to
    // /dev/null). Standard input is inherited.
    struct Pipes {
        bool out = true;
        bool err = true;
    };

    // Starts the command in a new process group. Fails with the system's error text, e.g.
    // "No such file or directory (os error 2)" when the program is not in PATH, or "nul byte
    // found in provided data" when an argument holds one.
    static base::Result<GroupChild> spawn(const Command& command, Pipes pipes);
    static base::Result<GroupChild> spawn(const Command& command) { return spawn(command, Pipes{}); }

    GroupChild(GroupChild&& o) noexcept;
    GroupChild& operator=(GroupChild&& o) noexcept;
    ~GroupChild();

    pid_t pid() const { return pid_; }
    // The reading ends of the piped streams (released to the caller, who then owns them).
    sys::Fd take_stdout() { return std::move(out_); }
    sys::Fd take_stderr() { return std::move(err_); }
    // A descriptor that becomes readable when the process has ended (a pidfd), or an empty
    // one when the system has none; owned by the handle.
    int exit_fd() const { return pidfd_.get(); }

    // Sends SIGKILL to the whole process group, so that processes the generator started die
    // with it. Returns false when the signal could not be sent (the group is gone, or the
    // leader was reaped and its id may name another group by now).
    bool kill_group() const;
    // How the process ended, when it has, without reaping it (the group id stays reserved);
    // nothing while it runs. Fails with the system's error text.
    base::Result<std::optional<ExitStatus>> peek_exit() const;
    // Waits for the process to end and reaps it (blocking). Fails with the system's error text.
    base::Result<ExitStatus> wait();

private:
    GroupChild() = default;
    void reaped();
    pid_t pid_ = -1;  // -1 once reaped
    sys::Fd out_, err_, pidfd_;
};

// Sends SIGKILL to the process group of every child started by GroupChild::spawn and not yet
// reaped: the service's last act when it is stopped, since the builds' groups no longer get
// the terminal's signals. Safe from any thread.
void kill_all_groups();

}  // namespace server::lancher
