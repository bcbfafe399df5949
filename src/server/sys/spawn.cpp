/*
 * Starts child processes through posix_spawnp and observes their end without consuming it.
 * spawn_process turns the stream choices into file actions and the signal and group choices into
 * attributes, then passes both along with the arguments. The pid it returns can go to open_exit_fd
 * for a descriptor to poll, or to peek_child_end, which leaves the child waitable, so the caller
 * still has to reap it.
 */
#include "server/sys/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fault.h"
#include "base/os_error.h"
#include "server/sys/process.h"

extern char** environ;

namespace server::sys {

namespace {

// Ties both objects to a scope, so that each early error return in spawn_process destroys them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

int add_stream(posix_spawn_file_actions_t& actions, const StreamTarget& target, int stream) {
    switch (target.kind) {
        case StreamTarget::Kind::Inherit: return 0;
        case StreamTarget::Kind::Fd: return posix_spawn_file_actions_adddup2(&actions, target.fd, stream);
        case StreamTarget::Kind::Null: break;
    }
    return posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
}

}  // namespace

base::Result<pid_t> spawn_process(std::span<const std::string> argv, const SpawnOptions& options) {
    if (argv.empty()) base::fault("spawn_process without a program");
    // The system reads each argument up to its first NUL: a NUL would run a shorter one.
    for (const std::string& arg : argv)
        if (arg.find('\0') != std::string::npos) return base::Error("nul byte found in provided data");

    SpawnSetup setup;
    const StreamTarget* targets[3] = {&options.in, &options.out, &options.err};
    for (int stream = 0; stream < 3; ++stream) {
        if (int e = add_stream(setup.actions, *targets[stream], stream)) return base::Error(base::os_error_text(e));
    }
    // File actions run in the order they were added: closing from 3 must come last, as the
    // descriptors duplicated onto the streams may themselves be above 2.
    if (int e = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) return base::Error(base::os_error_text(e));

    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setsigmask(&setup.attr, &mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_process_group) {
        posix_spawnattr_setpgroup(&setup.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    // The values set above take effect only through these flags.
    posix_spawnattr_setflags(&setup.attr, flags);

    std::vector<char*> argv_c;
    argv_c.reserve(argv.size() + 1);
    for (const std::string& a : argv) argv_c.push_back(const_cast<char*>(a.c_str()));
    argv_c.push_back(nullptr);

    pid_t pid = -1;
    if (int e = posix_spawnp(&pid, argv_c[0], &setup.actions, &setup.attr, argv_c.data(), environ))
        return base::Error(base::os_error_text(e));
    return pid;
}

Fd open_exit_fd(pid_t pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return Fd(fd);
}

int peek_child_end(pid_t pid, std::optional<ChildEnd>& end) {
    end.reset();
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        if (errno != EINTR) return errno;
    }
    // With WNOHANG, waitid also succeeds while the child runs, leaving si_pid at 0, so only a
    // matching pid means an end.
    if (info.si_pid != pid) return 0;
    end.emplace();
    // A child that exits with 3 gives exit_code 3; one killed by SIGKILL sets end but leaves
    // exit_code empty.
    if (info.si_code == CLD_EXITED) end->exit_code = info.si_status;
    return 0;
}

}  // namespace server::sys
