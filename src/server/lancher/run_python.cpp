#include "server/lancher/run_python.h"

#include <unistd.h>

#include <new>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/catch_failures.h"
#include "base/files.h"
#include "base/log.h"
#include "base/utf8.h"
#include "server/lancher/command.h"
#include "server/lancher/line_splitter.h"
#include "server/runtime/blocking.h"

namespace server::lancher {

namespace net = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "server::lancher";
constexpr auto as_tuple = net::as_tuple(net::use_awaitable);

std::string show(const std::optional<int>& code) { return code ? std::to_string(*code) : "none"; }

// The text of the exception being handled.
std::string failure_text() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Sends one message, waiting while the channel is full; false when the connection is gone.
// Callers pass named messages: g++ 12 may destroy a temporary of a co_await expression twice.
net::awaitable<bool> send(BuildChannel& messages, BuildProcessMsg& message) {
    // Most sends find room: handing the message over at once spares a trip through the
    // scheduler per line.
    if (messages.try_send(boost::system::error_code{}, std::move(message))) co_return true;
    if (!messages.is_open()) co_return false;
    auto [ec] = co_await messages.async_send(boost::system::error_code{}, std::move(message), as_tuple);
    co_return !ec;
}

// One output reader: each line of the pipe (or each piece of a long one) becomes an "output"
// (or "error") message. A line that is not UTF-8, a read error or a failed send ends it
// silently.
net::awaitable<void> read_lines(net::posix::stream_descriptor pipe, bool is_stderr,
                                std::shared_ptr<BuildChannel> messages) {
    LineSplitter lines;
    for (;;) {
        std::span<char> room = lines.prepare(64 * 1024);
        auto [ec, n] = co_await pipe.async_read_some(net::buffer(room.data(), room.size()), as_tuple);
        const bool at_end = ec == net::error::eof;
        if (ec && !at_end) co_return;
        lines.commit(n);
        for (;;) {
            std::optional<std::string_view> line = at_end ? lines.finish() : lines.next();
            if (!line) break;
            if (!base::is_valid_utf8(*line)) co_return;
            BuildProcessMsg message = is_stderr ? BuildProcessMsg(msg::Error{std::string(*line)})
                                                : BuildProcessMsg(msg::Output{std::string(*line)});
            if (!co_await send(*messages, message)) co_return;
        }
        if (at_end) co_return;
    }
}

// What a run waits for while its process runs and its output drains. Every event wakes the
// run, which then looks at what changed; all of it lives on the run's strand.
struct RunEvents {
    explicit RunEvents(const net::any_io_executor& ex)
        : wake(ex, net::steady_timer::time_point::max()), exit_fd(ex), poll(ex) {}

    void notify() { wake.cancel(); }

    net::steady_timer wake;                 // cancelled at every event
    net::posix::stream_descriptor exit_fd;  // the child's pidfd: readable once it has ended
    net::steady_timer poll;                 // without a pidfd: the process is looked at now and then
    int readers = 0;                        // output readers still running
    net::cancellation_signal stop_readers[2];
    std::optional<KillReceiver::Outcome> killed;  // the first kill request
    bool over = false;                            // the run waits no more: the watchers end
};

void start_reader(const std::shared_ptr<RunEvents>& events, int index, sys::Fd fd, bool is_stderr,
                  const std::shared_ptr<BuildChannel>& messages, const net::any_io_executor& ex) {
    net::posix::stream_descriptor pipe(ex);
    boost::system::error_code ec;
    pipe.assign(fd.get(), ec);
    if (ec) return;  // cannot be watched: the pipe closes with `fd`, the process sees EPIPE
    fd.release();
    ++events->readers;
    net::co_spawn(ex, read_lines(std::move(pipe), is_stderr, messages),
                  net::bind_cancellation_slot(events->stop_readers[index].slot(), [events](std::exception_ptr) {
                      --events->readers;
                      events->notify();
                  }));
}

// Wakes the run when the process has ended (or, without a pidfd, every 20 ms to look).
net::awaitable<void> watch_exit(std::shared_ptr<RunEvents> events) {
    while (!events->over) {
        if (events->exit_fd.is_open()) {
            auto [ec] = co_await events->exit_fd.async_wait(net::posix::stream_descriptor::wait_read, as_tuple);
            if (ec == net::error::operation_aborted) co_return;
            if (!ec) {
                events->notify();
                co_return;
            }
            boost::system::error_code ignored;
            events->exit_fd.close(ignored);  // cannot wait on it: look now and then instead
        } else {
            events->poll.expires_after(std::chrono::milliseconds(20));
            auto [ec] = co_await events->poll.async_wait(as_tuple);
            if (ec == net::error::operation_aborted) co_return;
            events->notify();
        }
    }
}

net::awaitable<void> watch_kill(KillReceiver kill, std::shared_ptr<RunEvents> events) {
    if (events->over) co_return;  // the run did not wait at all
    KillReceiver::Outcome outcome = co_await kill.wait();
    if (events->over) co_return;
    events->killed = outcome;
    events->notify();
}

void stop_readers(RunEvents& events) {
    for (auto& stop : events.stop_readers) stop.emit(net::cancellation_type::terminal);
}

// Ends the watchers and the readers on every way out of supervise(), an exception included.
struct EndWaiting {
    RunEvents& events;
    KillReceiver& kill;
    ~EndWaiting() {
        events.over = true;
        kill.cancel();  // ends watch_kill; the receiver itself stays subscribed until the run ends
        boost::system::error_code ignored;
        events.exit_fd.close(ignored);
        events.poll.cancel();
        stop_readers(events);
    }
};

std::string_view kill_result(KillReceiver::Outcome outcome) {
    return outcome == KillReceiver::Outcome::Closed ? "channel closed" : "kill message";
}

// Waits for the process's end or a kill request, then for its output, and reaps it. Returns
// the exit code (none when it was killed, ended by a signal, or could not be waited for).
//
// Once the process has ended, the rest of its process group is killed, so that a child it left
// behind holding the pipes cannot keep the run from its end. Until the leader is reaped its id
// stays reserved, so the group can be killed (by a kill request or the service's end) all along.
net::awaitable<std::optional<int>> supervise(GroupChild& child, KillReceiver& kill,
                                             const std::shared_ptr<BuildChannel>& messages, uint64_t run_id) {
    auto ex = co_await net::this_coro::executor;
    auto events = std::make_shared<RunEvents>(ex);
    EndWaiting end_waiting{*events, kill};
    start_reader(events, 0, child.take_stdout(), false, messages, ex);
    start_reader(events, 1, child.take_stderr(), true, messages, ex);
    if (child.exit_fd() >= 0) {
        if (int fd = ::dup(child.exit_fd()); fd >= 0) {
            boost::system::error_code ec;
            events->exit_fd.assign(fd, ec);
            if (ec) ::close(fd);
        }
    }
    net::co_spawn(ex, watch_exit(events), net::detached);
    net::co_spawn(ex, watch_kill(kill, events), net::detached);

    // The process's end (the first that ends the wait), or a kill request.
    std::optional<ExitStatus> status;
    auto ended = [&] {
        auto peek = child.peek_exit();
        if (!peek.ok()) status = ExitStatus{};  // cannot be waited for: no exit code
        else if (*peek) status = **peek;
        return status.has_value();
    };
    while (!events->killed && !ended()) co_await events->wake.async_wait(as_tuple);

    std::optional<int> exit_code;
    if (status) {
        VL_INFO(kTarget, "python3 process exited, draining stdout/stderr", {"run_id", run_id});
        child.kill_group();
        while (events->readers > 0 && !events->killed) co_await events->wake.async_wait(as_tuple);
        if (events->readers > 0) {  // asked to stop while something outside the group held a pipe
            VL_INFO(kTarget, "kill signal received, terminating process", {"run_id", run_id},
                    {"kill_result", kill_result(*events->killed)});
            child.kill_group();
            stop_readers(*events);
        }
        (void)child.wait();  // the leader has ended: this does not block
        exit_code = status->exit_code;
        VL_INFO(kTarget, "stdout/stderr drained", {"run_id", run_id}, {"exit_code", show(exit_code)});
    } else {
        VL_INFO(kTarget, "kill signal received, terminating process", {"run_id", run_id},
                {"kill_result", kill_result(*events->killed)});
        if (child.kill_group()) {
            while (!ended()) co_await events->wake.async_wait(as_tuple);
        }
        (void)child.wait();
        stop_readers(*events);
    }
    co_return exit_code;
}

// What became of the tree file of a run that exited with 0.
struct TreeLoad {
    std::optional<msg::Tree> tree;  // set when the document was loaded
    engine::document::AnimationPtr animation;
    std::string error;               // the "error" message when it was not
    std::string log_message;         // the WARN line when it was not
    std::string log_error;
};

base::Result<TreeLoad> load_tree_file(const fs::path& tree_file) {
    TreeLoad out;
    // Only a regular file, opened without blocking and bounded like a document on the command
    // line: the build may have left a FIFO, a device or a huge sparse file there.
    base::Result<std::string> text = base::read_regular_text_file(tree_file, engine::document::max_document_bytes);
    if (!text.ok()) {
        out.log_message = "failed to read tree file";
        out.log_error = text.error().message;
        // A successful exit that loads nothing must not look like success that changed nothing.
        out.error = "Failed to read the animation written by the build: " + text.error().message;
        return out;
    }
    auto animation = engine::document::AnimationDef::from_json(*text);
    if (!animation.ok()) {
        out.log_message = "failed to parse animation";
        out.log_error = animation.error().message;
        out.error = "failed to parse animation: " + animation.error().message;
        return out;
    }
    out.tree = tree_message(**animation);
    out.animation = std::move(animation).value();
    return out;
}

// Loads the tree file of a run that exited with 0 and sends its "tree" message; an "error"
// message says why nothing was loaded.
net::awaitable<void> load_tree(uint64_t run_id, const fs::path& tree_file, const RunContext& context,
                               BuildChannel& messages) {
    // Named, not a temporary: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto job = [tree_file]() -> TreeLoad {
        auto loaded = base::catch_failures([] { return "loading the animation written by the build"; },
                                           [&] { return load_tree_file(tree_file); });
        if (loaded.ok()) return std::move(loaded).value();
        TreeLoad failed;
        failed.log_message = "failed to load tree file";
        failed.log_error = failed.error = loaded.error().message;
        return failed;
    };
    TreeLoad loaded = co_await runtime::run_blocking(std::move(job));
    if (!loaded.tree) {
        VL_WARN(kTarget, loaded.log_message, {"run_id", run_id}, {"error", loaded.log_error});
        BuildProcessMsg error = msg::Error{std::move(loaded.error)};
        co_await send(messages, error);
        co_return;
    }
    VL_INFO(kTarget, "animation cached", {"run_id", run_id}, {"frame_count", loaded.tree->frame_count},
            {"scenes", loaded.tree->scenes.size()});
    context.store(std::move(loaded.animation));
    BuildProcessMsg tree = std::move(*loaded.tree);
    co_await send(messages, tree);
}

// Removes what the build left at its tree file's path, on the blocking pool.
net::awaitable<void> remove_tree_file(const fs::path& tree_file) {
    auto job = [tree_file] {
        std::error_code ignored;
        fs::remove_all(tree_file, ignored);
    };
    try {
        co_await runtime::run_blocking(std::move(job));
    } catch (...) {  // nothing could run it: remove it here
        std::error_code ignored;
        fs::remove_all(tree_file, ignored);
    }
}

}  // namespace

net::awaitable<void> run_python(RunRequest request, RunContext context, std::shared_ptr<BuildChannel> messages,
                                KillReceiver kill) {
    const uint64_t run_id = take_run_id();
    VL_INFO(kTarget, "run_python started", {"run_id", run_id}, {"path", request.script});
    const fs::path tree_file = context.tree_dir / tree_file_name(run_id);
    Command command = build_python_cmd(request.script, request.prologue, request.fps, request.debug, tree_file);

    auto spawned = GroupChild::spawn(command);
    if (!spawned.ok()) {
        const std::string& why = spawned.error().message;
        VL_WARN(kTarget, "failed to spawn python3", {"run_id", run_id}, {"error", why});
        BuildProcessMsg error = msg::Error{"Failed to start python3: " + why};
        co_await send(*messages, error);
        BuildProcessMsg done = msg::Done{};
        co_await send(*messages, done);
        co_return;
    }
    // Dropped on every way out: a process that was not reaped by then is killed with its group.
    GroupChild child = std::move(spawned).value();
    VL_INFO(kTarget, "python3 process spawned", {"run_id", run_id}, {"pid", child.pid()});

    // A failure on the way (no memory left, say) fails this run only: the user hears why, the
    // process group is killed and the tree file removed as at any other end.
    std::optional<int> exit_code;
    std::optional<std::string> failure;
    try {
        exit_code = co_await supervise(child, kill, messages, run_id);
        if (exit_code == 0) co_await load_tree(run_id, tree_file, context, *messages);
    } catch (...) {
        failure = failure_text();
    }
    if (failure) {
        VL_WARN(kTarget, "build run failed", {"run_id", run_id}, {"error", *failure});
        child.kill_group();
        BuildProcessMsg error = msg::Error{"Build failed: " + *failure};
        co_await send(*messages, error);
    }

    VL_INFO(kTarget, "sending Done message", {"run_id", run_id}, {"exit_code", show(exit_code)});
    BuildProcessMsg done = msg::Done{exit_code};
    co_await send(*messages, done);
    co_await remove_tree_file(tree_file);
    VL_INFO(kTarget, "run_python finished", {"run_id", run_id});
}

}  // namespace server::lancher
