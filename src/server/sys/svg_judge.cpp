// This process's side of the judge: a pool of workers, each handed a judgement as a memory file
// over its socket, answering with one byte once the library has survived it.
#include "server/sys/svg_judge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/interrupt.h"
#include "server/sys/fd.h"
#include "server/sys/spawn.h"
#include "server/sys/svg_judge_launcher.h"
#include "server/sys/svg_judge_wire.h"

namespace server::sys {

namespace {

using renderer_core::image_cache::kSvgJudgeSeconds;
using renderer_core::image_cache::SvgJudgeRequest;
using renderer_core::image_cache::SvgVerdict;

// How long a judgement may take in all, a worker's start included: well beyond the CPU-time
// limit, for a busy machine. A worker that is stopped or blocked is given up on here.
constexpr auto kWallLimit = std::chrono::seconds(2 * kSvgJudgeSeconds + 5);
// A worker is replaced after this many judgements, so that what the library kept in it goes.
constexpr int kJudgementsPerWorker = 256;

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

// The request in an anonymous memory file, which the worker maps.
Fd request_file(const SvgJudgeRequest& request) {
    Fd file(::memfd_create("velloran-svg-judgement", MFD_CLOEXEC));
    if (!file) return {};
    if (!write_all(file.get(), judge_wire::encode_head(request)) || !write_all(file.get(), request.bytes)) return {};
    return file;
}

// A worker that ended in the middle of a judgement did not survive it.
SvgVerdict verdict_of_end(int status) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return SvgVerdict::TooSlow;
    return SvgVerdict::Failed;
}

struct Worker {
    pid_t pid = -1;
    Fd socket;  // our end of the worker's standard input
    Fd exited;  // readable once the worker has ended; empty without pidfds
    int judged = 0;
    // Kills the worker's group should the process end while a frame is still busy.
    base::InterruptUndo undo;
};

class JudgeClient {
public:
    explicit JudgeClient(std::string executable)
        : executable_(std::move(executable)), max_workers_(std::max(1u, std::thread::hardware_concurrency())) {}

    std::optional<SvgVerdict> judge(const SvgJudgeRequest& request) {
        if (base::interrupt_signal() != 0) return std::nullopt;
        Fd file = request_file(request);
        if (!file) return std::nullopt;
        // An idle worker may have ended meanwhile (killed from outside): another one is taken.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::unique_ptr<Worker> w = acquire();
            if (!w) return std::nullopt;
            if (ended(*w) || !send_descriptor(w->socket.get(), file.get(), MSG_DONTWAIT)) {
                end(std::move(w));
                continue;
            }
            return await(std::move(w));
        }
        return std::nullopt;
    }

private:
    std::unique_ptr<Worker> spawn() {
        auto w = std::make_unique<Worker>();
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
        w->socket = above_standard_streams(fds[0]);
        Fd theirs = above_standard_streams(fds[1]);
        if (!w->socket || !theirs) return nullptr;
        SpawnOptions options;
        options.in = StreamTarget::to(theirs.get());
        options.new_process_group = true;
        const std::string argv[] = {executable_, std::string(kSvgJudgeWorkerArg)};
        base::Result<pid_t> pid = base::Error("");
        w->undo = base::InterruptUndo::kill(
            [&]() -> pid_t {
                if (std::optional<pid_t> launched = launch_svg_judge_worker(theirs.get())) pid = *launched;
                else pid = spawn_process(argv, options);
                return pid ? *pid : 0;
            },
            /*group=*/true);
        if (!pid) return nullptr;
        w->pid = *pid;
        w->exited = open_exit_fd(w->pid);
        return w;
    }

    // An idle worker, a new one while there are fewer than one per processor, or (when none can
    // be had, or this process is interrupted meanwhile) none.
    std::unique_ptr<Worker> acquire() {
        std::unique_lock<std::mutex> l(mutex_);
        for (;;) {
            if (!idle_.empty()) {
                std::unique_ptr<Worker> w = std::move(idle_.back());
                idle_.pop_back();
                return w;
            }
            if (live_ < max_workers_) {
                ++live_;
                l.unlock();
                std::unique_ptr<Worker> w = spawn();
                if (!w) forget();
                return w;
            }
            changed_.wait_for(l, std::chrono::milliseconds(100));
            if (base::interrupt_signal() != 0) return nullptr;
        }
    }

    // Back to the idle workers, or replaced once it has judged its share.
    void release(std::unique_ptr<Worker> w) {
        if (!w) return forget();
        if (++w->judged > kJudgementsPerWorker) return end(std::move(w));
        {
            std::lock_guard<std::mutex> l(mutex_);
            idle_.push_back(std::move(w));
        }
        changed_.notify_one();
    }

    void forget() {
        {
            std::lock_guard<std::mutex> l(mutex_);
            --live_;
        }
        changed_.notify_one();
    }

    // Kills the worker and its group and reaps it.
    void end(std::unique_ptr<Worker> w) {
        ::kill(-w->pid, SIGKILL);
        w->undo.release();  // before the reap, while the pid cannot name another process
        while (::waitpid(w->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        forget();
    }

    // The wait status of a worker that has ended, once whatever is left of its group is killed
    // (while its pid still names the group).
    int reap(std::unique_ptr<Worker> w) {
        siginfo_t info{};
        while (::waitid(P_PID, id_t(w->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        ::kill(-w->pid, SIGKILL);
        w->undo.release();
        int status = 0;
        while (::waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
        }
        forget();
        return status;
    }

    static bool ended(const Worker& w) {
        if (w.exited) {
            pollfd p{w.exited.get(), POLLIN, 0};
            return ::poll(&p, 1, 0) > 0;
        }
        std::optional<ChildEnd> end;
        return peek_child_end(w.pid, end) != 0 || end;
    }

    // The worker's answer: a byte once it is done, or its end.
    std::optional<SvgVerdict> await(std::unique_ptr<Worker> w) {
        const auto deadline = std::chrono::steady_clock::now() + kWallLimit;
        pollfd fds[3] = {{w->socket.get(), POLLIN, 0}, {w->exited.get(), POLLIN, 0}, {base::interrupt_fd(), POLLIN, 0}};
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                end(std::move(w));
                return SvgVerdict::TooSlow;
            }
            // Without a pidfd, the worker's end shows as its socket closing.
            int r = ::poll(fds, 3, int(std::min<long long>(left.count(), 1000)) + 1);
            if (r < 0 && errno != EINTR) {
                end(std::move(w));
                return std::nullopt;
            }
            if (r <= 0) continue;
            if (fds[2].revents != 0) {  // interrupted: the judgement is dropped with its worker
                end(std::move(w));
                return std::nullopt;
            }
            if (fds[0].revents & POLLIN) {
                char byte;
                ssize_t n = ::recv(w->socket.get(), &byte, 1, MSG_DONTWAIT);
                if (n == 1) {
                    release(std::move(w));
                    return SvgVerdict::Drawable;
                }
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            } else if (fds[0].revents == 0 && fds[1].revents == 0) {
                continue;
            }
            return verdict_of_end(reap(std::move(w)));
        }
    }

    const std::string executable_;
    const std::size_t max_workers_;
    std::mutex mutex_;  // guards idle_ and live_
    std::condition_variable changed_;  // a worker became idle or went
    std::vector<std::unique_ptr<Worker>> idle_;
    std::size_t live_ = 0;  // workers idle, judging or starting
};

}  // namespace

void install_svg_judge(const std::string& executable) {
    // Lives as long as the process: render threads may judge until it exits.
    static JudgeClient* const client = new JudgeClient(executable);
    renderer_core::image_cache::set_svg_judge([](const SvgJudgeRequest& r) { return client->judge(r); });
}

}  // namespace server::sys
