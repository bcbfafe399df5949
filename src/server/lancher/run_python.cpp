#include "server/lancher/run_python.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/files.h"
#include "base/log.h"
#include "base/utf8.h"
#include "server/lancher/command.h"
#include "server/lancher/line_splitter.h"
#include "server/runtime/runtime.h"

namespace server::lancher {

namespace net = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "server::lancher";

std::string show(const std::optional<int>& code) { return code ? std::to_string(*code) : "none"; }

// Sends one message, waiting while the channel is full; false when the connection is gone.
// Callers pass named messages: g++ 12 may destroy a temporary of a co_await expression twice.
net::awaitable<bool> send(BuildChannel& messages, BuildProcessMsg& message) {
    auto [ec] = co_await messages.async_send(boost::system::error_code{}, std::move(message),
                                             net::as_tuple(net::use_awaitable));
    co_return !ec;
}

// Runs `f` on the blocking pool; the awaiting coroutine resumes on its own executor with the
// result. An exception thrown by `f` is an internal fault. (Not a coroutine itself: g++ 12
// mishandles lambdas with captures passed as coroutine parameters.)
template <class F>
net::awaitable<std::invoke_result_t<F>> on_blocking_pool(F f) {
    using R = std::invoke_result_t<F>;
    return net::async_initiate<const net::use_awaitable_t<>&, void(R)>(
        [](auto handler, F f) {
            auto ex = net::get_associated_executor(handler);
            // The pool takes copyable jobs; the coroutine's handler is move-only.
            auto job = std::make_shared<std::pair<F, decltype(handler)>>(std::move(f), std::move(handler));
            runtime::current().spawn_blocking([job, ex] {
                net::post(ex, [job, result = job->first()]() mutable { std::move(job->second)(std::move(result)); });
            });
        },
        net::use_awaitable, std::move(f));
}

// One output reader: each line of the pipe becomes an "output" (or "error") message. A line
// that is not UTF-8, a read error or a failed send ends it silently.
net::awaitable<void> read_lines(net::posix::stream_descriptor pipe, bool is_stderr,
                                std::shared_ptr<BuildChannel> messages) {
    LineSplitter lines;
    for (;;) {
        std::span<char> room = lines.prepare(64 * 1024);
        auto [ec, n] = co_await pipe.async_read_some(net::buffer(room.data(), room.size()),
                                                     net::as_tuple(net::use_awaitable));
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

// The two readers of a run, and their end.
struct Readers {
    explicit Readers(const net::any_io_executor& ex) : finished(ex, net::steady_timer::time_point::max()) {}
    int running = 0;
    net::steady_timer finished;  // cancelled when the last reader ends
    net::cancellation_signal stop[2];
};

void start_reader(const std::shared_ptr<Readers>& readers, int index, sys::Fd fd, bool is_stderr,
                  const std::shared_ptr<BuildChannel>& messages, const net::any_io_executor& ex) {
    ++readers->running;
    net::posix::stream_descriptor pipe(ex, fd.release());
    net::co_spawn(ex, read_lines(std::move(pipe), is_stderr, messages),
                  net::bind_cancellation_slot(readers->stop[index].slot(), [readers](std::exception_ptr) {
                      if (--readers->running == 0) readers->finished.cancel();
                  }));
}

// The race between the process's end and a kill request. Both sides run on the run's strand;
// the kill side wakes the exit side by cancelling its wait.
struct ExitOrKill {
    explicit ExitOrKill(const net::any_io_executor& ex) : exit_fd(ex), poll(ex) {}
    net::posix::stream_descriptor exit_fd;  // the child's pidfd: readable once it has ended
    net::steady_timer poll;                 // without a pidfd: the process is polled
    bool decided = false;                   // the run has moved on; the kill side must not touch it
    std::optional<KillReceiver::Outcome> killed;
};

net::awaitable<void> watch_kill(KillReceiver kill, std::shared_ptr<ExitOrKill> race) {
    KillReceiver::Outcome outcome = co_await kill.wait();
    if (race->decided) co_return;
    race->killed = outcome;
    race->exit_fd.cancel();
    race->poll.cancel();
}

// Waits until the process has ended, or until a kill request when `race` has a kill side.
// Returns whether the process has ended (it is not reaped here).
net::awaitable<bool> wait_exit(GroupChild& child, ExitOrKill& race) {
    while (!race.killed) {
        if (race.exit_fd.is_open()) {
            auto [ec] = co_await race.exit_fd.async_wait(net::posix::stream_descriptor::wait_read,
                                                         net::as_tuple(net::use_awaitable));
            if (!ec) co_return true;
            if (ec != net::error::operation_aborted) break;  // cannot wait: treat as ended
        } else {
            auto done = child.try_wait();
            if (!done.ok() || *done) co_return true;
            race.poll.expires_after(std::chrono::milliseconds(20));
            co_await race.poll.async_wait(net::as_tuple(net::use_awaitable));
        }
    }
    co_return !race.killed;
}

ExitStatus reap(GroupChild& child) {
    auto status = child.wait();
    return status.ok() ? *status : ExitStatus{};
}

// Loads the tree file of a run that exited with 0 and sends its "tree" message; an "error"
// message says why nothing was loaded.
net::awaitable<void> load_tree(uint64_t run_id, const fs::path& tree_file, const RunContext& context,
                               BuildChannel& messages) {
    using Loaded = std::pair<base::Result<std::string>, std::optional<base::Result<engine::document::AnimationPtr>>>;
    // Named, not a temporary: g++ 12 destroys a lambda temporary of a co_await expression twice.
    auto read_and_parse = [tree_file]() -> Loaded {
        auto text = base::read_text_file(tree_file);
        if (!text.ok()) return {std::move(text), std::nullopt};
        auto anim = engine::document::AnimationDef::from_json(*text);
        return {std::move(text), std::move(anim)};
    };
    Loaded loaded = co_await on_blocking_pool(std::move(read_and_parse));
    if (!loaded.first.ok()) {
        const std::string& why = loaded.first.error().message;
        VL_WARN(kTarget, "failed to read tree file", {"run_id", run_id}, {"error", why});
        // A successful exit that loads nothing must not look like success that changed nothing.
        BuildProcessMsg error = msg::Error{"Failed to read the animation written by the build: " + why};
        co_await send(messages, error);
        co_return;
    }
    auto& anim = *loaded.second;
    if (!anim.ok()) {
        VL_WARN(kTarget, "failed to parse animation", {"run_id", run_id}, {"error", anim.error().message});
        BuildProcessMsg error = msg::Error{"failed to parse animation: " + anim.error().message};
        co_await send(messages, error);
        co_return;
    }
    BuildProcessMsg tree = tree_message(**anim);
    const auto& summary = std::get<msg::Tree>(tree);
    VL_INFO(kTarget, "animation cached", {"run_id", run_id}, {"frame_count", summary.frame_count},
            {"scenes", summary.scenes.size()});
    context.store(std::move(anim).value());
    co_await send(messages, tree);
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
    GroupChild child = std::move(spawned).value();
    VL_INFO(kTarget, "python3 process spawned", {"run_id", run_id}, {"pid", child.pid()});

    auto ex = co_await net::this_coro::executor;
    auto readers = std::make_shared<Readers>(ex);
    start_reader(readers, 0, child.take_stdout(), false, messages, ex);
    start_reader(readers, 1, child.take_stderr(), true, messages, ex);
    auto race = std::make_shared<ExitOrKill>(ex);
    if (child.exit_fd() >= 0) race->exit_fd.assign(::dup(child.exit_fd()));
    net::co_spawn(ex, watch_kill(kill, race), net::detached);

    std::optional<int> exit_code;
    const bool exited = co_await wait_exit(child, *race);
    race->decided = true;
    kill.cancel();  // ends watch_kill; the receiver itself stays subscribed until the run ends
    if (exited) {
        exit_code = reap(child).exit_code;
        VL_INFO(kTarget, "python3 process exited, draining stdout/stderr", {"run_id", run_id});
        while (readers->running > 0)
            co_await readers->finished.async_wait(net::as_tuple(net::use_awaitable));
        VL_INFO(kTarget, "stdout/stderr drained", {"run_id", run_id}, {"exit_code", show(exit_code)});
    } else {
        const bool closed = *race->killed == KillReceiver::Outcome::Closed;
        VL_INFO(kTarget, "kill signal received, terminating process", {"run_id", run_id},
                {"kill_result", closed ? "channel closed" : "kill message"});
        if (child.kill_group()) {
            race->killed.reset();  // now wait for the end alone
            co_await wait_exit(child, *race);
            reap(child);
        }
        for (auto& stop : readers->stop) stop.emit(net::cancellation_type::terminal);
    }

    if (exit_code == 0) co_await load_tree(run_id, tree_file, context, *messages);

    VL_INFO(kTarget, "sending Done message", {"run_id", run_id}, {"exit_code", show(exit_code)});
    BuildProcessMsg done = msg::Done{exit_code};
    co_await send(*messages, done);
    std::error_code ignored;
    fs::remove(tree_file, ignored);
    VL_INFO(kTarget, "run_python finished", {"run_id", run_id});
}

}  // namespace server::lancher
