#include "server/sys/svg_judge_launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "server/sys/fd.h"
#include "server/sys/process.h"
#include "server/sys/svg_judge.h"

namespace server::sys {

namespace {

// The launcher's socket in the launcher, above the standard streams.
constexpr int kLauncherFd = 3;
// How long the launcher may take to answer before it is given up.
constexpr int kAnswerMillis = 5000;

std::mutex launcher_mutex;  // one request at a time: answers come back in order
int launcher_socket = -1;   // our end; -1: no launcher
pid_t launcher_pid = -1;

bool single_threaded() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return false;
    int threads = 0;
    while (const dirent* e = ::readdir(tasks))
        if (e->d_name[0] != '.') ++threads;
    ::closedir(tasks);
    return threads == 1;
}

// Ends with `parent`: set right after the fork, then checked, as `parent` may have gone before.
bool tie_to(pid_t parent) { return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent; }

// A new worker: the launcher's copy, with `socket` as its standard input.
[[noreturn]] void become_worker(int socket, int launcher, pid_t parent) {
    ::close(launcher);
    if (socket != STDIN_FILENO) {
        ::dup2(socket, STDIN_FILENO);
        ::close(socket);
    }
    ::setpgid(0, 0);
    if (!tie_to(parent)) ::_exit(0);
    exit_process(run_svg_judge_worker());
}

// The launcher's life: a worker per request, answered with its pid (or the negated error).
[[noreturn]] void serve(int socket, pid_t parent) {
    for (;;) {
        const int fd = receive_descriptor(socket).release();
        if (fd < 0) ::_exit(0);
        // A copy whose parent is the launcher's, like fork otherwise (which cannot name the
        // grandparent as parent).
        const long pid = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, 0L);
        if (pid == 0) become_worker(fd, socket, parent);
        const std::int32_t answer = pid < 0 ? -errno : std::int32_t(pid);
        ::close(fd);
        if (::send(socket, &answer, sizeof answer, MSG_NOSIGNAL) != ssize_t(sizeof answer)) ::_exit(0);
    }
}

void give_up_launcher() {
    ::kill(launcher_pid, SIGKILL);
    while (::waitpid(launcher_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(launcher_socket);
    launcher_socket = -1;
    launcher_pid = -1;
}

}  // namespace

void start_svg_judge_launcher() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!single_threaded()) return;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    // Clear of the standard streams even when this process started with one closed: neither
    // this process's children nor the workers may find the launcher's socket there.
    Fd ours = above_standard_streams(pair[0]), theirs = above_standard_streams(pair[1]);
    if (!ours || !theirs) return;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing of this process's but its standard streams, which the workers share as
        // started ones do.
        int socket = theirs.release();
        if (socket != kLauncherFd) {
            if (::dup3(socket, kLauncherFd, O_CLOEXEC) < 0) ::_exit(0);
            socket = kLauncherFd;
        }
        ::close_range(kLauncherFd + 1, ~0U, 0);
        // Its own group: a terminal's Ctrl-C is for this process, whose end ends the launcher.
        ::setpgid(0, 0);
        ::prctl(PR_SET_NAME, kSvgJudgeLauncherName);
        if (!tie_to(parent)) ::_exit(0);
        serve(socket, parent);
    }
    if (pid < 0) return;
    launcher_socket = ours.release();
    launcher_pid = pid;
#endif
}

std::optional<pid_t> launch_svg_judge_worker(int socket) {
    std::lock_guard<std::mutex> l(launcher_mutex);
    if (launcher_socket < 0) return std::nullopt;
    if (!send_descriptor(launcher_socket, socket)) {
        give_up_launcher();
        return std::nullopt;
    }
    pollfd p{launcher_socket, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, kAnswerMillis);
    } while (ready < 0 && errno == EINTR);
    std::int32_t answer = 0;
    if (ready <= 0 || ::recv(launcher_socket, &answer, sizeof answer, MSG_DONTWAIT) != ssize_t(sizeof answer)) {
        give_up_launcher();
        return std::nullopt;
    }
    if (answer <= 0) return std::nullopt;
    // The worker makes itself a group leader too; whichever comes first, kill(-pid) holds from here.
    ::setpgid(answer, answer);
    return pid_t(answer);
}

}  // namespace server::sys
