#include "server/sys/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/os_error.h"
#include "server/sys/fd.h"
#include "server/sys/process.h"
#include "server/sys/spawn.h"

namespace server::sys {

namespace {

// Keeps the last `limit` bytes of `text`, cut at a line boundary when one is left.
void keep_tail(std::string& text, size_t limit) {
    if (text.size() <= limit) return;
    size_t cut = text.size() - limit;
    size_t line_end = text.find('\n', cut);
    text.erase(0, line_end == std::string::npos ? cut : line_end + 1);
}

// How long a child asked to stop (SIGTERM) may take to finish before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(3);

// Ends a child once this process has been interrupted: SIGTERM first, so that it can close
// what it writes, then SIGKILL when it outstays kStopGrace. `pid` is negative for a group.
class ChildStopper {
public:
    explicit ChildStopper(pid_t pid) : pid_(pid) {}

    bool stopping() const { return asked_; }

    // Called whenever the wait wakes up; returns the poll timeout to use next (-1: none).
    int check() {
        if (!asked_ && base::interrupt_signal() != 0) {
            ::kill(pid_, SIGTERM);
            asked_ = true;
            deadline_ = std::chrono::steady_clock::now() + kStopGrace;
        }
        if (!asked_) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (!killed_) ::kill(pid_, SIGKILL);
            killed_ = true;
            return 100;
        }
        return static_cast<int>(left.count()) + 1;
    }

private:
    pid_t pid_;
    bool asked_ = false;
    bool killed_ = false;
    std::chrono::steady_clock::time_point deadline_;
};

// Whether the child has exited; it stays unreaped, so that its pid (its group's id) is not
// given to another process meanwhile.
bool has_exited(pid_t pid) {
    std::optional<ChildEnd> end;
    return peek_child_end(pid, end) == 0 && end;
}

// Reaps the child, stopping it when an interrupt arrives meanwhile; with `own_group`, the rest
// of its group is killed once it has exited and before it is reaped (while its pid still names
// the group). `registered` is let go before the reaping too. Returns 0 or an errno.
int wait_child(pid_t pid, bool own_group, ChildStopper& stopper, base::InterruptUndo& registered, int& status) {
    pollfd interrupt{base::interrupt_fd(), POLLIN, 0};
    for (;;) {
        std::optional<ChildEnd> end;
        if (int e = peek_child_end(pid, end)) return e;
        if (end) {
            if (own_group) ::kill(-pid, SIGKILL);
            registered.release();
            while (::waitpid(pid, &status, 0) < 0) {
                if (errno != EINTR) return errno;
            }
            return 0;
        }
        int timeout = stopper.check();
        if (stopper.stopping()) interrupt.fd = -1;
        ::poll(&interrupt, 1, timeout < 0 ? 50 : std::min(timeout, 50));
    }
}

}  // namespace

base::Result<ChildExit> run_child(std::span<const std::string> argv, const ChildOptions& options) {
    if (argv.empty()) base::fault("run_child without a program");

    struct Stream {
        ChildOutput mode;
        Fd read_end, write_end;
        std::string* sink;
    };
    ChildExit result;
    Stream streams[2] = {{options.out, {}, {}, &result.out}, {options.err, {}, {}, &result.err}};

    SpawnOptions spawn;
    spawn.in = StreamTarget::null();
    StreamTarget* targets[2] = {&spawn.out, &spawn.err};
    for (int i = 0; i < 2; ++i) {
        Stream& s = streams[i];
        if (s.mode == ChildOutput::Null) continue;
        if (int e = open_pipe(s.read_end, s.write_end)) return base::Error(base::os_error_text(e));
        *targets[i] = StreamTarget::to(s.write_end.get());
    }
    spawn.new_process_group = options.own_group;
    // Registered as it starts: a process ended by an interrupt while a worker is stuck kills it.
    base::Result<pid_t> started = base::Error("");
    base::InterruptUndo registered = base::InterruptUndo::kill(
        [&] {
            started = spawn_process(argv, spawn);
            return started.ok() ? *started : 0;
        },
        options.own_group);
    VL_TRY(pid_t pid, std::move(started));
    for (Stream& s : streams) s.write_end.reset();

    // Both pipes are drained at once: a child blocked on a full pipe would never exit. The
    // interrupt descriptor comes next, so that the child is stopped when this process is; with a
    // group of its own, the child's exit descriptor comes last, so that the rest of its group is
    // killed as soon as the child has ended.
    ChildStopper stopper(options.own_group ? -pid : pid);
    std::vector<pollfd> fds;
    std::vector<Stream*> open_streams;
    for (Stream& s : streams) {
        if (s.mode == ChildOutput::Null) continue;
        fds.push_back({s.read_end.get(), POLLIN, 0});
        open_streams.push_back(&s);
    }
    size_t open_count = fds.size();
    const size_t interrupt_slot = fds.size();
    fds.push_back({base::interrupt_fd(), POLLIN, 0});
    Fd exited = options.own_group && open_count > 0 ? open_exit_fd(pid) : Fd();
    bool group_killed = false;
    if (exited) fds.push_back({exited.get(), POLLIN, 0});
    char buf[65536];
    while (open_count > 0) {
        int timeout = stopper.check();
        if (stopper.stopping()) fds[interrupt_slot].fd = -1;
        // Without a pidfd the child's end is looked for now and then.
        if (options.own_group && !exited && !group_killed) timeout = timeout < 0 ? 100 : std::min(timeout, 100);
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;  // cannot happen with valid descriptors; the wait below still reaps the child
        }
        if (options.own_group && !group_killed && has_exited(pid)) {
            // What the child started may hold the pipes open for ever.
            ::kill(-pid, SIGKILL);
            group_killed = true;
            if (exited) fds.back().fd = -1;
        }
        for (size_t i = 0; i < open_streams.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                Stream& s = *open_streams[i];
                if (s.mode != ChildOutput::Capture) continue;
                s.sink->append(buf, static_cast<size_t>(n));
                // Trimmed in steps so that a long stream is not copied on every read.
                if (s.sink->size() > 2 * options.capture_limit + sizeof buf) keep_tail(*s.sink, options.capture_limit);
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                open_streams[i]->read_end.reset();
                --open_count;
            }
        }
    }
    for (Stream& s : streams) s.read_end.reset();
    keep_tail(result.out, options.capture_limit);
    keep_tail(result.err, options.capture_limit);

    int status = 0;
    if (int e = wait_child(pid, options.own_group, stopper, registered, status))
        return base::Error(base::os_error_text(e));
    if (stopper.stopping()) return base::Error("interrupted");
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace server::sys
