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
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "server/sys/fd.h"
#include "server/sys/process.h"
#include "server/sys/spawn.h"
#include "server/sys/svg_judge_pool.h"

namespace server::sys {

namespace {

// How long the launcher may take to answer (its own start included) before it is given up.
constexpr int kAnswerMillis = 5000;

std::mutex launcher_mutex;  // one request at a time: answers come back in order
int launcher_socket = -1;  // our end; -1: no launcher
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

// Ends with `parent`: set, then checked, as `parent` may have gone before.
bool tie_to(pid_t parent) { return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent; }

// A new worker: the launcher's copy, with `socket` as its standard input.
[[noreturn]] void become_worker(int socket, pid_t parent) {
    if (socket != STDIN_FILENO) {
        ::dup2(socket, STDIN_FILENO);  // in place of the launcher's socket
        ::close(socket);
    }
    // Its output goes nowhere, as that of a worker started afresh: the process reports what
    // becomes of its draws.
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ::setpgid(0, 0);
    if (!tie_to(parent)) ::_exit(0);
    exit_process(run_svg_judge_worker());
}

// The launcher's life, serving `parent` on the socket on standard input: a worker per request,
// answered with its pid (or the negated error). Returns the exit status.
int serve(pid_t parent) {
    // Its copies are safe only while it has one thread; workers then start afresh.
    if (!single_threaded() || !tie_to(parent)) return 0;
    ::prctl(PR_SET_NAME, kSvgJudgeLauncherName);
    prepare_svg_judge_workers();
    if (!single_threaded()) return 0;
    for (;;) {
        const int fd = receive_descriptor(STDIN_FILENO).release();
        if (fd < 0) return 0;
        // A copy whose parent is the launcher's, like fork otherwise (which cannot name the
        // grandparent as parent).
        const long pid = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, 0L);
        if (pid == 0) become_worker(fd, parent);
        const std::int32_t answer = pid < 0 ? -errno : std::int32_t(pid);
        ::close(fd);
        if (!send_message(STDIN_FILENO, std::string_view(reinterpret_cast<const char*>(&answer), sizeof answer)))
            return 0;
    }
}

void give_up_launcher() {
    if (launcher_pid > 0) {
        ::kill(launcher_pid, SIGKILL);
        while (::waitpid(launcher_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (launcher_socket >= 0) ::close(launcher_socket);
    launcher_socket = -1;
    launcher_pid = -1;
}

}  // namespace

bool start_svg_judge_launcher(const std::string& executable) {
    std::lock_guard<std::mutex> l(launcher_mutex);
    if (launcher_socket >= 0) return true;
    Fd ours, theirs;
    if (open_socket_pair(ours, theirs) != 0) return false;
    SpawnOptions options;
    options.in = StreamTarget::to(theirs.get());
    options.out = StreamTarget::inherit();
    options.err = StreamTarget::inherit();
    // Its own group: a terminal's Ctrl-C is for this process, whose end ends the launcher.
    options.new_process_group = true;
    const std::string argv[] = {executable, std::string(kSvgJudgeLauncherArg), std::to_string(::getpid())};
    base::Result<pid_t> pid = spawn_process(argv, options);
    if (!pid) return false;
    launcher_socket = ours.release();
    launcher_pid = *pid;
    return true;
}

int run_svg_judge_launcher(const char* parent_arg) {
    pid_t parent = 0;
    const char* end = parent_arg + std::strlen(parent_arg);
    if (std::from_chars(parent_arg, end, parent).ptr != end || parent <= 1) return 2;
    return serve(parent);
}

bool fork_svg_judge_launcher() {
    // A copy of this process is safe only while it has one thread.
    if (!single_threaded()) return false;
    std::lock_guard<std::mutex> l(launcher_mutex);
    if (launcher_socket >= 0) return true;
    Fd ours, theirs;
    if (open_socket_pair(ours, theirs) != 0) return false;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing of this process's but its standard streams, which the workers share as
        // started ones do; the socket in place of standard input, as a started launcher has it.
        if (::dup2(theirs.get(), STDIN_FILENO) < 0) ::_exit(0);
        ::close_range(STDERR_FILENO + 1, ~0U, 0);
        // Its own group: a terminal's Ctrl-C is for this process, whose end ends the launcher.
        ::setpgid(0, 0);
        ::_exit(serve(parent));
    }
    if (pid < 0) return false;
    launcher_socket = ours.release();
    launcher_pid = pid;
    return true;
}

void end_svg_judge_launcher() {
    std::lock_guard<std::mutex> l(launcher_mutex);
    give_up_launcher();
}

int svg_judge_launcher_socket() {
    std::lock_guard<std::mutex> l(launcher_mutex);
    return launcher_socket;
}

void reap_svg_judge_launcher_if_ended() {
    std::lock_guard<std::mutex> l(launcher_mutex);
    std::optional<ChildEnd> end;
    if (launcher_pid > 0 && (peek_child_end(launcher_pid, end) != 0 || end)) give_up_launcher();
}

Launched launch_svg_judge_worker(int socket) {
    std::lock_guard<std::mutex> l(launcher_mutex);
    if (launcher_socket < 0) return {};
    if (!send_descriptor(launcher_socket, socket)) {
        give_up_launcher();
        return {};
    }
    pollfd p{launcher_socket, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, kAnswerMillis);
    } while (ready < 0 && errno == EINTR);
    std::int32_t answer = 0;
    if (ready <= 0 || ::recv(launcher_socket, &answer, sizeof answer, MSG_DONTWAIT) != ssize_t(sizeof answer)) {
        give_up_launcher();
        return {Launched::Outcome::Unknown};
    }
    if (answer <= 0) return {};
    // The worker makes itself a group leader too; whichever comes first, kill(-pid) holds from here.
    ::setpgid(answer, answer);
    return {Launched::Outcome::Made, pid_t(answer)};
}

}  // namespace server::sys
