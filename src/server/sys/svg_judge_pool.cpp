// This process's side of the judge: a pool of workers, each handed a judgement as a memory file
// over its socket, answering once it has started it and once the library has survived it (with a
// raster draw's pixels in a memory file of their own).
#include "server/sys/svg_judge_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
#include <system_error>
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
using renderer_core::image_cache::SvgJudgement;
using renderer_core::image_cache::SvgJudgeRequest;
using renderer_core::image_cache::SvgPixels;
using renderer_core::image_cache::SvgVerdict;

// How long a judgement may take from the worker's start of it: well beyond the CPU-time limit,
// for a busy machine. A worker that is stopped or starved is given up on here, and the drawing
// is too slow this time only.
constexpr auto kWallLimit = std::chrono::seconds(2 * kSvgJudgeSeconds + 5);
// How long a worker may take to start a judgement: to start itself and get the request's fonts
// ready (a font directory is read once per worker). Past it, no verdict is had this time.
constexpr auto kStartLimit = std::chrono::seconds(60);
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

// What a raster draw drew, mapped from the memory file the worker handed back.
std::optional<SvgPixels> map_pixels(const judge_wire::Done& done, const Fd& file) {
    SvgPixels pixels;
    pixels.box = done.box;
    if (done.box.empty()) return pixels;
    if (!file) return std::nullopt;
    const std::size_t size = std::size_t(done.box.width) * std::size_t(done.box.height) * 4;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || std::uint64_t(st.st_size) < size) return std::nullopt;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, file.get(), 0);
    if (map == MAP_FAILED) return std::nullopt;
    pixels.data = static_cast<const std::uint8_t*>(map);
    pixels.keep = std::shared_ptr<const void>(map, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    return pixels;
}

struct Worker {
    pid_t pid = -1;
    Fd socket;  // our end of the worker's standard input
    int judged = 0;
    // Kills the worker's group should the process end while a frame is still busy.
    base::InterruptUndo undo;
};

// How a judgement by one worker ended.
struct Outcome {
    std::optional<SvgJudgement> judgement;
    // The worker went for a cause that is not the drawing's (killed from outside, gone before it
    // started the judgement): another worker may try it.
    bool retry = false;
};

class JudgeClient {
public:
    explicit JudgeClient(std::string executable)
        : executable_(std::move(executable)), max_workers_(std::max(1u, std::thread::hardware_concurrency())) {}

    // Starts the keeper (and so the launcher) unless it has been.
    void start_early() {
        std::unique_lock<std::mutex> l(mutex_);
        if (!keeper_started_) start_keeper_locked();
    }

    std::optional<SvgJudgement> judge(const SvgJudgeRequest& request) {
        if (base::interrupt_signal() != 0) return std::nullopt;
        Fd file = request_file(request);
        if (!file) return std::nullopt;
        // A worker that goes for a cause not the drawing's gets one retry on another worker. An
        // idle one found gone before it was handed the request costs no try.
        for (int tries = 0; tries < 2;) {
            std::unique_ptr<Worker> w = acquire();
            if (!w) return std::nullopt;
            if (!send_descriptor(w->socket.get(), file.get(), MSG_DONTWAIT)) {
                end(std::move(w));
                continue;
            }
            Outcome o = await(std::move(w));
            if (!o.retry) return std::move(o.judgement);
            ++tries;
        }
        return std::nullopt;
    }

private:
    std::unique_ptr<Worker> spawn() {
        start_keeper();
        auto w = std::make_unique<Worker>();
        Fd theirs;
        if (open_socket_pair(w->socket, theirs) != 0) return nullptr;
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
        return w;
    }

    // The keeper: a thread for the life of the process that starts the launcher (whose workers
    // end with the thread that started it) and then reaps idle workers that end (killed from
    // outside), which would otherwise wait as zombies until they are next handed a judgement.
    void start_keeper() {
        std::unique_lock<std::mutex> l(mutex_);
        if (!keeper_started_) start_keeper_locked();
        changed_.wait(l, [&] { return launcher_tried_; });
    }

    void start_keeper_locked() {
        keeper_started_ = true;
        wake_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        try {
            std::thread([this] { keep(); }).detach();
        } catch (const std::system_error&) {
            launcher_tried_ = true;  // no keeper: workers start afresh and idle ones are reaped when next taken
        }
    }

    void keep() {
        start_svg_judge_launcher(executable_);
        {
            std::lock_guard<std::mutex> l(mutex_);
            launcher_tried_ = true;
        }
        changed_.notify_all();
        if (!wake_) return;
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
            // The launcher answers only when asked; its socket hangs up once it has ended.
            if (int launcher = svg_judge_launcher_socket(); launcher >= 0) fds.push_back(pollfd{launcher, 0, 0});
            {
                std::lock_guard<std::mutex> l(mutex_);
                // An idle worker says nothing: anything on its socket is its end.
                for (const auto& w : idle_) fds.push_back(pollfd{w->socket.get(), POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            std::uint64_t count;
            while (::read(wake_.get(), &count, sizeof count) > 0) {
            }
            reap_svg_judge_launcher_if_ended();
            if (reap_ended_idle() == 0 && fds[0].revents == 0) {
                // A socket that hung up before its worker's end shows: it is reaped next time.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }

    // Takes the idle workers that have ended out of the pool and reaps them; returns how many.
    std::size_t reap_ended_idle() {
        std::vector<std::unique_ptr<Worker>> gone;
        {
            std::lock_guard<std::mutex> l(mutex_);
            for (auto it = idle_.begin(); it != idle_.end();) {
                if (ended(**it)) {
                    gone.push_back(std::move(*it));
                    it = idle_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        const std::size_t count = gone.size();
        for (auto& w : gone) end(std::move(w));
        return count;
    }

    // Tells the keeper the idle workers changed.
    void wake_keeper() {
        if (!wake_) return;
        std::uint64_t one = 1;
        while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // An idle worker, a new one while there are fewer than one per processor, or (when none can
    // be had, or this process is interrupted meanwhile) none.
    std::unique_ptr<Worker> acquire() {
        std::unique_lock<std::mutex> l(mutex_);
        for (;;) {
            while (!idle_.empty()) {
                std::unique_ptr<Worker> w = std::move(idle_.back());
                idle_.pop_back();
                if (!ended(*w)) return w;
                l.unlock();
                end(std::move(w));
                l.lock();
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
        if (++w->judged > kJudgementsPerWorker) return end(std::move(w));
        {
            std::lock_guard<std::mutex> l(mutex_);
            idle_.push_back(std::move(w));
        }
        changed_.notify_all();
        wake_keeper();
    }

    void forget() {
        {
            std::lock_guard<std::mutex> l(mutex_);
            --live_;
        }
        changed_.notify_all();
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
        std::optional<ChildEnd> end;
        return peek_child_end(w.pid, end) != 0 || end;
    }

    // The worker's answer (with a raster draw's pixels), or its end. A worker that has to make
    // the request's fonts ready first says when it starts and when it is done with them: that
    // time counts against no limit.
    Outcome await(std::unique_ptr<Worker> w) {
        bool started = true;
        auto deadline = std::chrono::steady_clock::now() + kWallLimit;
        pollfd fds[2] = {{w->socket.get(), POLLIN, 0}, {base::interrupt_fd(), POLLIN, 0}};
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                end(std::move(w));
                // Stopped or starved: too slow this time, or not even started.
                if (!started) return {};
                return {SvgJudgement{SvgVerdict::TooSlow, /*lasting=*/false, std::nullopt}};
            }
            int r = ::poll(fds, 2, int(std::min<long long>(left.count(), 1000)) + 1);
            if (r < 0 && errno != EINTR) {
                end(std::move(w));
                return {};
            }
            if (r <= 0) continue;
            if (fds[1].revents != 0) {  // interrupted: the judgement is dropped with its worker
                end(std::move(w));
                return {};
            }
            // The worker's end shows as its socket closing, after whatever it sent before.
            char message[judge_wire::kMaxAnswer];
            Fd file;
            ssize_t n = receive_message(w->socket.get(), message, sizeof message, &file, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n == 1 && (message[0] == judge_wire::kPreparing || message[0] == judge_wire::kStarted)) {
                started = message[0] == judge_wire::kStarted;
                deadline = std::chrono::steady_clock::now() + (started ? kWallLimit : kStartLimit);
                continue;
            }
            if (n > 0 && started) {
                std::optional<judge_wire::Done> done = judge_wire::decode_done(std::string_view(message, std::size_t(n)));
                if (done) {
                    std::optional<SvgPixels> pixels = map_pixels(*done, file);
                    if (done->leaving) end(std::move(w));
                    else release(std::move(w));
                    if (!pixels) return {};
                    return {SvgJudgement{SvgVerdict::Drawable, true, std::move(pixels)}};
                }
            }
            if (n != 0 && !(n < 0 && ended(*w))) {  // an answer that makes no sense
                end(std::move(w));
                return {};
            }
            // Its end: its socket closed.
            const int status = reap(std::move(w));
            // The drawing's failures end a worker by a signal: an abort, a crash, its CPU time.
            // SIGKILL comes from outside (the out-of-memory killer, a user), and an exit from
            // the worker itself (it left, or was gone before it had the request), as does any
            // end while it made fonts ready.
            if (!started || !WIFSIGNALED(status) || WTERMSIG(status) == SIGKILL) return {std::nullopt, /*retry=*/true};
            if (WTERMSIG(status) == SIGXCPU) return {SvgJudgement{SvgVerdict::TooSlow, true, std::nullopt}};
            return {SvgJudgement{SvgVerdict::Failed, true, std::nullopt}};
        }
    }

    const std::string executable_;
    const std::size_t max_workers_;
    std::mutex mutex_;  // guards idle_, live_ and the keeper's start
    std::condition_variable changed_;  // a worker became idle or went; the launcher was tried
    std::vector<std::unique_ptr<Worker>> idle_;
    std::size_t live_ = 0;  // workers idle, judging or starting
    bool keeper_started_ = false;
    bool launcher_tried_ = false;
    Fd wake_;  // wakes the keeper when idle_ changes
};

JudgeClient* installed_client = nullptr;  // set once, before any other thread asks for it

}  // namespace

void install_svg_judge(const std::string& executable) {
    // Lives as long as the process: render threads may judge until it exits.
    static JudgeClient* const client = new JudgeClient(executable);
    installed_client = client;
    renderer_core::image_cache::set_svg_judge([](const SvgJudgeRequest& r) { return client->judge(r); });
}

void start_svg_judge_early() {
    if (installed_client) installed_client->start_early();
}

bool may_name_svg(std::string_view text) {
    for (std::size_t at = text.find('.'); at != std::string_view::npos; at = text.find('.', at + 1)) {
        std::string_view rest = text.substr(at + 1, 3);
        if (rest.size() == 3 && (rest[0] | 0x20) == 's' && (rest[1] | 0x20) == 'v' && (rest[2] | 0x20) == 'g') return true;
    }
    return false;
}

}  // namespace server::sys
