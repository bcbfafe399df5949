#include "server/sys/child.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fault.h"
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
        if (int e = open_pipe(s.read_end, s.write_end)) return base::Error(os_error_text(e));
        *targets[i] = StreamTarget::to(s.write_end.get());
    }
    VL_TRY(pid_t pid, spawn_process(argv, spawn));
    for (Stream& s : streams) s.write_end.reset();

    // Both pipes are drained at once: a child blocked on a full pipe would never exit.
    std::vector<pollfd> fds;
    std::vector<Stream*> open_streams;
    for (Stream& s : streams) {
        if (s.mode == ChildOutput::Null) continue;
        fds.push_back({s.read_end.get(), POLLIN, 0});
        open_streams.push_back(&s);
    }
    size_t open_count = fds.size();
    char buf[65536];
    while (open_count > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;  // cannot happen with valid descriptors; the wait below still reaps the child
        }
        for (size_t i = 0; i < fds.size(); ++i) {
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
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return base::Error(os_error_text(errno));
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace server::sys
