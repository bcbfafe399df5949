// This process's side of the judge: a pool of workers, each handed a judgement over its socket
// (with the drawing's bytes only when it may not have them parsed), answering once it has
// started it and once the library has survived it (a raster draw's pixels in the memory file the
// worker keeps for them, mapped here once).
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
#include <set>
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

using renderer_core::image_cache::svg_judge_cpu_seconds;
using renderer_core::image_cache::svg_pixel_bytes;
using renderer_core::image_cache::SvgJudgement;
using renderer_core::image_cache::SvgJudgeRequest;
using renderer_core::image_cache::SvgPixelBox;
using renderer_core::image_cache::SvgPixels;
using renderer_core::image_cache::SvgPixelsUse;
using renderer_core::image_cache::SvgTarget;
using renderer_core::image_cache::SvgVerdict;

// How long a judgement may take from the worker's start of it: well beyond its CPU-time limit,
// for a busy machine. A worker that is stopped or starved is given up on here, and the drawing
// is too slow this time only.
std::chrono::seconds wall_limit(const SvgJudgeRequest& request) {
    return std::chrono::seconds(2 * svg_judge_cpu_seconds(request.draw) + 5);
}
// How long a worker may take to start a judgement: to start itself and get the request's fonts
// ready (a font directory is read once per worker). Past it, no verdict is had this time.
constexpr auto kStartLimit = std::chrono::seconds(60);
// A worker is replaced after this many judgements, so that what the library kept in it goes.
constexpr int kJudgementsPerWorker = 2048;
// Drawings a worker is taken to have parsed, at most (it keeps fewer: one it no longer has is
// asked for again).
constexpr std::size_t kMaxHeld = 2048;

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

// Sends a request to a worker: inline when small, otherwise in an anonymous memory file, which
// the worker maps.
bool send_request(int socket, const SvgJudgeRequest& request, bool with_bytes) {
    std::string encoded = judge_wire::encode(request, with_bytes, judge_wire::kInline);
    if (encoded.size() <= judge_wire::kMaxInline) return send_message(socket, encoded, -1, MSG_DONTWAIT);
    Fd file(::memfd_create("velloran-svg-judgement", MFD_CLOEXEC));
    if (!file || !write_all(file.get(), std::string_view(encoded).substr(1))) return false;
    return send_message(socket, std::string_view(&judge_wire::kInFile, 1), file.get(), MSG_DONTWAIT);
}

// The pixel file a worker made, mapped here for as long as the worker lasts; nothing when it is
// not one a worker could not shrink under the mapping.
struct PixelFile {
    void* map = nullptr;
    std::size_t size = 0;

    PixelFile() = default;
    PixelFile(const PixelFile&) = delete;
    PixelFile& operator=(const PixelFile&) = delete;
    ~PixelFile() { reset(); }

    void reset() {
        if (map) ::munmap(map, size);
        map = nullptr;
        size = 0;
    }

    bool take(const Fd& file, std::uint64_t claimed) {
        reset();
        struct stat st {};
        const int seals = file ? ::fcntl(file.get(), F_GET_SEALS) : -1;
        if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || ::fstat(file.get(), &st) != 0 || claimed == 0 ||
            std::uint64_t(st.st_size) < claimed || claimed > SIZE_MAX)
            return false;
        void* m = ::mmap(nullptr, std::size_t(claimed), PROT_READ, MAP_SHARED, file.get(), 0);
        if (m == MAP_FAILED) return false;
        map = m;
        size = std::size_t(claimed);
        return true;
    }
};

// Whether a box a worker answered lies within the draw's surface, and its pixels within the file.
bool box_fits(const SvgPixelBox& box, const SvgJudgeRequest& request, const PixelFile& pixels) {
    if (box.empty()) return true;
    if (!request.draw || request.draw->target != SvgTarget::Raster) return false;
    const auto& d = *request.draw;
    return box.x >= 0 && box.y >= 0 && box.width <= d.width - box.x && box.height <= d.height - box.y &&
           svg_pixel_bytes(box) <= pixels.size;
}

using Held = std::pair<std::array<std::uint8_t, 32>, std::uint64_t>;  // a digest and its inflate bound

struct Worker {
    pid_t pid = -1;
    Fd socket;  // our end of the worker's standard input
    int judged = 0;
    PixelFile pixels;
    std::set<Held> held;  // drawings it was handed (and so has parsed, unless it let them go)

    bool holds(const SvgJudgeRequest& r) const { return held.count(Held{r.digest, r.max_bytes}) != 0; }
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

    std::optional<SvgJudgement> judge(const SvgJudgeRequest& request, const SvgPixelsUse& use) {
        if (base::interrupt_signal() != 0) return std::nullopt;
        // A worker that goes for a cause not the drawing's gets one retry on another worker. An
        // idle one found gone before it was handed the request costs no try.
        for (int tries = 0; tries < 2;) {
            std::unique_ptr<Worker> w = acquire(Held{request.digest, request.max_bytes});
            if (!w) return std::nullopt;
            const bool with_bytes = !w->holds(request);
            if (!send_request(w->socket.get(), request, with_bytes)) {
                const bool gone = ended(*w);
                end(std::move(w));
                if (!gone) ++tries;  // a lasting failure to send must not loop
                continue;
            }
            Outcome o = await(std::move(w), request, with_bytes, use);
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
        {
            std::lock_guard<std::mutex> l(mutex_);
            sockets_.push_back(w->socket.get());
        }
        wake_keeper();
        return w;
    }

    // The keeper: a thread for the life of the process that starts the launcher (whose workers
    // end with the thread that started it) and then reaps idle workers that end (killed from
    // outside), which would otherwise wait as zombies until they are next handed a judgement. It
    // watches every worker's socket for its hang-up only, so that it wakes for workers that come
    // and go, not for each judgement.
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
                for (int socket : sockets_) fds.push_back(pollfd{socket, POLLRDHUP, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            std::uint64_t count;
            while (::read(wake_.get(), &count, sizeof count) > 0) {
            }
            reap_svg_judge_launcher_if_ended();
            if (reap_ended_idle() == 0 && fds[0].revents == 0) {
                // A socket that hung up before its worker's end shows, or a busy worker's (which
                // the thread waiting on it reaps): it is seen to next time.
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

    // An idle worker (one that has the drawing parsed, if any), a new one while there are fewer
    // than one per processor, or (when none can be had, or this process is interrupted meanwhile)
    // none.
    std::unique_ptr<Worker> acquire(const Held& drawing) {
        std::unique_lock<std::mutex> l(mutex_);
        for (;;) {
            while (!idle_.empty()) {
                auto pick = std::find_if(idle_.rbegin(), idle_.rend(),
                                         [&](const std::unique_ptr<Worker>& w) { return w->held.count(drawing) != 0; });
                if (pick == idle_.rend()) pick = idle_.rbegin();
                std::unique_ptr<Worker> w = std::move(*pick);
                idle_.erase(std::next(pick).base());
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
    }

    // A worker that could not be started goes from the count.
    void forget() {
        {
            std::lock_guard<std::mutex> l(mutex_);
            --live_;
        }
        changed_.notify_all();
    }

    // A worker that ended goes from the count and from the keeper's watch.
    void forget(const Worker& w) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            --live_;
            sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), w.socket.get()), sockets_.end());
        }
        changed_.notify_all();
        wake_keeper();
    }

    // Kills the worker and its group and reaps it.
    void end(std::unique_ptr<Worker> w) {
        ::kill(-w->pid, SIGKILL);
        w->undo.release();  // before the reap, while the pid cannot name another process
        while (::waitpid(w->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        forget(*w);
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
        forget(*w);
        return status;
    }

    static bool ended(const Worker& w) {
        std::optional<ChildEnd> end;
        return peek_child_end(w.pid, end) != 0 || end;
    }

    // The worker's answer (a raster draw's pixels handed to `use`), or its end. A worker that
    // has to make the request's fonts ready first says when it starts and when it is done with
    // them: that time counts against no limit. One that lacks the drawing asks for its bytes.
    Outcome await(std::unique_ptr<Worker> w, const SvgJudgeRequest& request, bool sent_bytes, const SvgPixelsUse& use) {
        bool started = true;
        const auto limit = wall_limit(request);
        auto deadline = std::chrono::steady_clock::now() + limit;
        pollfd fds[2] = {{w->socket.get(), POLLIN, 0}, {base::interrupt_fd(), POLLIN, 0}};
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                end(std::move(w));
                // Stopped or starved: too slow this time, or not even started.
                if (!started) return {};
                return {SvgJudgement{SvgVerdict::TooSlow, /*lasting=*/false, false}};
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
                deadline = std::chrono::steady_clock::now() + (started ? limit : kStartLimit);
                continue;
            }
            if (n == 1 && message[0] == judge_wire::kNeedBytes && !sent_bytes) {
                w->held.erase(Held{request.digest, request.max_bytes});
                sent_bytes = true;
                if (send_request(w->socket.get(), request, true)) continue;
                end(std::move(w));
                return {std::nullopt, /*retry=*/true};
            }
            if (n > 0 && started) {
                std::optional<judge_wire::Done> done = judge_wire::decode_done(std::string_view(message, std::size_t(n)));
                if (done && (done->file_size == 0 || w->pixels.take(file, done->file_size)) &&
                    box_fits(done->box, request, w->pixels)) {
                    if (w->held.size() >= kMaxHeld) w->held.clear();
                    w->held.insert(Held{request.digest, request.max_bytes});
                    const bool drawn = request.draw && request.draw->target == SvgTarget::Raster;
                    if (drawn) use(SvgPixels{done->box, static_cast<const std::uint8_t*>(w->pixels.map)});
                    if (done->leaving) end(std::move(w));
                    else release(std::move(w));
                    return {SvgJudgement{SvgVerdict::Drawable, true, drawn}};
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
            if (WTERMSIG(status) == SIGXCPU) return {SvgJudgement{SvgVerdict::TooSlow, true, false}};
            return {SvgJudgement{SvgVerdict::Failed, true, false}};
        }
    }

    const std::string executable_;
    const std::size_t max_workers_;
    std::mutex mutex_;  // guards idle_, live_, sockets_ and the keeper's start
    std::condition_variable changed_;  // a worker became idle or went; the launcher was tried
    std::vector<std::unique_ptr<Worker>> idle_;
    std::size_t live_ = 0;  // workers idle, judging or starting
    std::vector<int> sockets_;  // our ends of the live workers' sockets
    bool keeper_started_ = false;
    bool launcher_tried_ = false;
    Fd wake_;  // wakes the keeper when sockets_ changes
};

JudgeClient* installed_client = nullptr;  // set once, before any other thread asks for it

}  // namespace

void install_svg_judge(const std::string& executable) {
    // Lives as long as the process: render threads may judge until it exits.
    static JudgeClient* const client = new JudgeClient(executable);
    installed_client = client;
    renderer_core::image_cache::set_svg_judge(
        [](const SvgJudgeRequest& r, const SvgPixelsUse& use) { return client->judge(r, use); });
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
