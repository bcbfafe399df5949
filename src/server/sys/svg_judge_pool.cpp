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
#include <deque>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/interrupt.h"
#include "base/parallel.h"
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
using renderer_core::image_cache::SvgJudged;
using renderer_core::image_cache::SvgTarget;
using renderer_core::image_cache::SvgVerdict;

// How long a judgement may take from the worker's start of it: well beyond its CPU-time limit,
// for a busy machine (tests may fix it). A worker that is stopped or starved is given up on
// here, and another one tries.
std::chrono::milliseconds wall_limit(const SvgJudgeRequest& request, std::optional<std::chrono::milliseconds> fixed) {
    if (fixed) return *fixed;
    return std::chrono::seconds(2 * svg_judge_cpu_seconds(request.draw) + 5);
}
// How long a worker may take to start a judgement: to start itself and get the request's fonts
// ready (a font directory is read once per worker). Past it, no verdict is had this time.
constexpr auto kStartLimit = std::chrono::seconds(60);
// A worker is replaced after this many judgements, so that what the library kept in it goes.
constexpr int kJudgementsPerWorker = 2048;
// A worker idle this long is ended; the keeper looks this often.
constexpr auto kIdleLife = std::chrono::seconds(60);
constexpr auto kIdleCheck = std::chrono::milliseconds(10000);
// Tries a judgement gets on workers that go for causes not the drawing's.
constexpr int kTries = 3;
// How long a worker the launcher may or may not have made has to say hello.
constexpr int kHelloMillis = 5000;
// How long a judgement waits for a worker to come free before another is made.
constexpr auto kSpawnPatience = std::chrono::milliseconds(3);
// Draws drawn ahead by one worker at the least, where several workers could share them: fewer
// cost more in parses and process switches than they gain.
constexpr std::size_t kMinShare = 16;
// How long a batch of draws drawn ahead may take at most.
constexpr std::chrono::seconds kMaxBatchWall(120);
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

// Sends an encoded request (its tag first) to a worker: inline when small, otherwise in an
// anonymous memory file, which the worker maps, behind `in_file`.
bool send_encoded(int socket, std::string_view encoded, char in_file) {
    if (encoded.size() <= judge_wire::kMaxInline) return send_message(socket, encoded, -1, MSG_DONTWAIT);
    Fd file(::memfd_create("velloran-svg-judgement", MFD_CLOEXEC));
    if (!file || !write_all(file.get(), encoded.substr(1))) return false;
    return send_message(socket, std::string_view(&in_file, 1), file.get(), MSG_DONTWAIT);
}

bool send_request(int socket, const SvgJudgeRequest& request, bool with_bytes) {
    return send_encoded(socket, judge_wire::encode(request, with_bytes, judge_wire::kInline), judge_wire::kInFile);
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

// Whether a box a worker answered lies within the draw's surface, and its pixels within the
// `room` bytes of the file they start in.
bool box_fits(const SvgPixelBox& box, const SvgJudgeRequest& request, std::size_t room) {
    if (box.empty()) return true;
    if (!request.draw || request.draw->target != SvgTarget::Raster) return false;
    const auto& d = *request.draw;
    return box.x >= 0 && box.y >= 0 && box.width <= d.width - box.x && box.height <= d.height - box.y &&
           svg_pixel_bytes(box) <= room;
}

bool send_batch(int socket, std::span<const SvgJudgeRequest> requests, const std::vector<bool>& with_bytes) {
    return send_encoded(socket, judge_wire::encode_batch(requests, with_bytes, judge_wire::kBatchInline),
                        judge_wire::kBatchInFile);
}

using Held = std::pair<std::array<std::uint8_t, 32>, std::uint64_t>;  // a digest and its inflate bound

// A worker as the pool holds it.
struct WorkerProcess {
    pid_t pid = -1;
    Fd socket;  // our end of the worker's standard input
    int judged = 0;
    std::chrono::steady_clock::time_point idle_since;  // when it last became idle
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
    bool reported = false;  // told already, with the pixels
};

// A request handed to a worker, until it answers or ends.
struct Flight {
    std::size_t index;  // of the request in its batch
    std::unique_ptr<WorkerProcess> worker;
    bool sent_bytes = false;
    // Whether the worker has started the judgement (it is not making fonts ready).
    bool started = true;
    std::chrono::steady_clock::time_point deadline;
};

class WorkerPool {
public:
    WorkerPool(std::string executable, std::optional<std::chrono::milliseconds> wall)
        : executable_(std::move(executable)), max_workers_(base::available_processors()), fixed_wall_(wall) {}

    // Kills every live worker with its group and reaps it, for the end of the process: none
    // outlives it, even for the moment a worker takes to see its socket close.
    void end_all() {
        std::vector<pid_t> pids;
        {
            std::lock_guard<std::mutex> l(mutex_);
            pids = pids_;
        }
        for (pid_t pid : pids) ::kill(-pid, SIGKILL);
        for (pid_t pid : pids) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Starts the keeper (and so the launcher) unless it has been.
    void start_early() {
        std::unique_lock<std::mutex> l(mutex_);
        if (!keeper_started_) start_keeper_locked();
    }

    // Judges the requests, each on a worker of its own as far as workers can be had without
    // waiting for one (the first waits), and tells `judged` of each as it ends. Several raster
    // draws are drawn ahead instead (draw_ahead).
    void judge(std::span<const SvgJudgeRequest> requests, const SvgJudged& judged) {
        if (requests.size() > 1 && std::all_of(requests.begin(), requests.end(), [](const SvgJudgeRequest& r) {
                return r.draw && r.draw->target == SvgTarget::Raster;
            }))
            return draw_ahead(requests, judged);
        std::deque<std::size_t> waiting;
        for (std::size_t i = 0; i < requests.size(); ++i) waiting.push_back(i);
        // A worker that goes for a cause not the drawing's (killed, gone, stopped or starved) has
        // the judgement tried again on another one, kTries in all. An idle one found gone before
        // it was handed the request costs no try.
        std::vector<int> tries(requests.size(), 0);
        std::vector<Flight> flights;
        auto give_up = [&](std::size_t i) {
            if (++tries[i] < kTries) waiting.push_front(i);
            else judged(i, std::nullopt, nullptr);
        };
        while (!waiting.empty() || !flights.empty()) {
            if (base::interrupt_signal() != 0) {
                for (Flight& f : flights) end(std::move(f.worker));
                for (const Flight& f : flights) judged(f.index, std::nullopt, nullptr);
                for (std::size_t i : waiting) judged(i, std::nullopt, nullptr);
                return;
            }
            while (!waiting.empty()) {
                const std::size_t i = waiting.front();
                const SvgJudgeRequest& request = requests[i];
                const Held drawing{request.digest, request.max_bytes};
                std::unique_ptr<WorkerProcess> w = acquire(drawing, /*wait=*/flights.empty());
                if (!w) break;
                waiting.pop_front();
                const bool with_bytes = !w->holds(request);
                if (!send_request(w->socket.get(), request, with_bytes)) {
                    const bool gone = ended(*w);
                    end(std::move(w));
                    if (gone) waiting.push_front(i);
                    else give_up(i);  // a lasting failure to send must not loop
                    continue;
                }
                flights.push_back(Flight{i, std::move(w), with_bytes, true,
                                         std::chrono::steady_clock::now() + wall_limit(request, fixed_wall_)});
            }
            if (flights.empty()) {  // no worker could be had
                for (std::size_t i : waiting) judged(i, std::nullopt, nullptr);
                return;
            }
            const std::vector<bool> due = wait_for_any(flights);
            for (std::size_t k = 0, looked = 0; k < flights.size(); ++looked) {
                Flight& f = flights[k];
                std::optional<Outcome> o;
                if (due[looked]) o = step(f, requests[f.index], judged);
                if (!o) {
                    ++k;
                    continue;
                }
                const std::size_t i = f.index;
                flights.erase(flights.begin() + std::ptrdiff_t(k));
                if (o->retry) give_up(i);
                else if (!o->reported) judged(i, o->judgement, nullptr);
            }
        }
    }

private:
    // Raster draws drawn ahead, as far as they go: shared among the workers to be had without
    // waiting (one at least, and none with fewer than kMinShare draws), each drawing its share as
    // one batch, a draw where its drawing is parsed already if it can. Only what was drawn is told,
    // as drawable: a draw that failed, or whose worker went or passed its time, is not, and its
    // worker is ended; the caller draws those one by one, and learns their verdicts then.
    void draw_ahead(std::span<const SvgJudgeRequest> requests, const SvgJudged& judged) {
        struct Batch {
            std::unique_ptr<WorkerProcess> worker;
            std::vector<std::size_t> items;
            std::chrono::steady_clock::time_point deadline;
        };
        std::vector<Batch> batches;
        const std::size_t wanted = std::min((requests.size() + kMinShare - 1) / kMinShare, max_workers_);
        const Held first{requests[0].digest, requests[0].max_bytes};
        while (batches.size() < wanted && base::interrupt_signal() == 0) {
            std::unique_ptr<WorkerProcess> w = acquire(first, /*wait=*/batches.empty());
            if (!w) break;
            batches.push_back(Batch{std::move(w), {}, {}});
        }
        if (batches.empty()) return;
        const std::size_t share = (requests.size() + batches.size() - 1) / batches.size();
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const Held drawing{requests[i].digest, requests[i].max_bytes};
            Batch* pick = nullptr;
            for (Batch& b : batches)
                if (b.items.size() < share && b.worker->held.count(drawing)) pick = &b;
            if (!pick) {
                pick = &batches[0];
                for (Batch& b : batches)
                    if (b.items.size() < pick->items.size()) pick = &b;
            }
            if (pick->items.size() < judge_wire::kMaxBatch) pick->items.push_back(i);
        }
        for (std::size_t k = 0; k < batches.size();) {
            Batch& b = batches[k];
            std::vector<SvgJudgeRequest> sent;
            std::vector<bool> with_bytes;
            std::set<Held> sending;
            std::chrono::milliseconds wall(5000);
            for (std::size_t i : b.items) {
                const Held drawing{requests[i].digest, requests[i].max_bytes};
                with_bytes.push_back(!b.worker->holds(requests[i]) && sending.insert(drawing).second);
                sent.push_back(requests[i]);
                wall += wall_limit(requests[i], fixed_wall_);
            }
            b.deadline = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(wall, kMaxBatchWall);
            if (b.items.empty() || !send_batch(b.worker->socket.get(), sent, with_bytes)) {
                b.items.empty() ? release(std::move(b.worker)) : end(std::move(b.worker));
                batches.erase(batches.begin() + std::ptrdiff_t(k));
                continue;
            }
            ++k;
        }
        std::vector<char> message(judge_wire::kMaxBatchAnswer);
        while (!batches.empty()) {
            const std::vector<bool> due = wait_for_any(batches);
            const auto now = std::chrono::steady_clock::now();
            const bool interrupted = base::interrupt_signal() != 0;
            for (std::size_t k = batches.size(); k-- > 0;) {
                Batch& b = batches[k];
                if (!interrupted && !due[k]) continue;
                Fd file;
                ssize_t n = interrupted ? -1
                                        : receive_message(b.worker->socket.get(), message.data(), message.size(), &file,
                                                          MSG_DONTWAIT);
                if (n < 0 && !interrupted && (errno == EAGAIN || errno == EINTR) && now < b.deadline) continue;
                if (n == 1 && (message[0] == judge_wire::kPreparing || message[0] == judge_wire::kStarted)) {
                    b.deadline = now + (message[0] == judge_wire::kStarted ? kMaxBatchWall : kStartLimit);
                    continue;
                }
                if (n > 0 && judge_wire::decode_hello(std::string_view(message.data(), std::size_t(n)))) continue;
                std::optional<judge_wire::BatchDone> done;
                if (n > 0) done = judge_wire::decode_batch_done(std::string_view(message.data(), std::size_t(n)));
                WorkerProcess& w = *b.worker;
                if (done && done->items.size() == b.items.size() &&
                    (done->file_size == 0 || w.pixels.take(file, done->file_size))) {
                    for (std::size_t j = 0; j < b.items.size(); ++j) {
                        const judge_wire::BatchItem& item = done->items[j];
                        const SvgJudgeRequest& request = requests[b.items[j]];
                        if (!item.drawn || item.offset % judge_wire::kPixelAlign != 0 || item.offset > w.pixels.size ||
                            !box_fits(item.box, request, w.pixels.size - std::size_t(item.offset)))
                            continue;
                        if (w.held.size() >= kMaxHeld) w.held.clear();
                        w.held.insert(Held{request.digest, request.max_bytes});
                        const SvgPixels pixels{item.box, static_cast<const std::uint8_t*>(w.pixels.map) + item.offset};
                        judged(b.items[j], SvgJudgement{SvgVerdict::Drawable, true}, &pixels);
                    }
                    if (done->leaving) end(std::move(b.worker));
                    else release(std::move(b.worker));
                } else {
                    end(std::move(b.worker));  // gone, failed, too slow or senseless: left to the caller
                }
                batches.erase(batches.begin() + std::ptrdiff_t(k));
            }
        }
    }

    // A new worker: a copy of the launcher, or this executable started afresh. The launcher is
    // asked outside the undo registry's lock, which every temporary file and child of the process
    // takes: it may take seconds to answer. A worker it makes is this process's child and dies
    // with it, so the moment before it is registered leaves nothing behind.
    std::unique_ptr<WorkerProcess> spawn() {
        start_keeper();
        auto w = std::make_unique<WorkerProcess>();
        Fd theirs;
        if (open_socket_pair(w->socket, theirs) != 0) return nullptr;
        const Launched launched = launch_svg_judge_worker(theirs.get());
        pid_t pid = launched.outcome == Launched::Outcome::Made ? launched.pid : -1;
        if (launched.outcome == Launched::Outcome::Unknown) {
            // The launcher went after it was asked: a worker it made says hello; one that says
            // nothing was not made, and its socket goes, so that no other worker shares it.
            pid = await_hello(w->socket.get());
            if (pid <= 0) {
                w->socket.reset();
                theirs.reset();
                if (open_socket_pair(w->socket, theirs) != 0) return nullptr;
            }
        }
        if (pid > 0) {
            w->undo = base::InterruptUndo::kill([pid] { return pid; }, /*group=*/true);
        } else {
            SpawnOptions options;
            options.in = StreamTarget::to(theirs.get());
            options.new_process_group = true;
            const std::string argv[] = {executable_, std::string(kSvgJudgeWorkerArg)};
            w->undo = base::InterruptUndo::kill(
                [&]() -> pid_t {
                    base::Result<pid_t> started = spawn_process(argv, options);
                    pid = started ? *started : -1;
                    return pid > 0 ? pid : 0;
                },
                /*group=*/true);
            if (pid <= 0) return nullptr;
        }
        w->pid = pid;
        {
            std::lock_guard<std::mutex> l(mutex_);
            sockets_.push_back(w->socket.get());
            pids_.push_back(pid);
        }
        wake_keeper();
        return w;
    }

    // The pid a new worker says hello with on `socket`, within a few seconds; -1 without one.
    static pid_t await_hello(int socket) {
        pollfd p{socket, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, kHelloMillis);
        } while (ready < 0 && errno == EINTR);
        char message[judge_wire::kMaxAnswer];
        ssize_t n = ready > 0 ? receive_message(socket, message, sizeof message, nullptr, MSG_DONTWAIT) : -1;
        std::optional<pid_t> pid = n > 0 ? judge_wire::decode_hello(std::string_view(message, std::size_t(n))) : std::nullopt;
        if (!pid || *pid <= 0) return -1;
        ::setpgid(*pid, *pid);
        return *pid;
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
            const int ready = ::poll(fds.data(), fds.size(), int(kIdleCheck.count()));
            if (ready < 0 && errno != EINTR) return;
            std::uint64_t count;
            while (::read(wake_.get(), &count, sizeof count) > 0) {
            }
            reap_svg_judge_launcher_if_ended();
            retire_idle();
            if (ready > 0 && reap_ended_idle() == 0 && fds[0].revents == 0) {
                // A socket that hung up before its worker's end shows, or a busy worker's (which
                // the thread waiting on it reaps): it is seen to next time.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }

    // Ends the workers idle for kIdleLife: a service that drew SVG once keeps no processes (nor
    // their parsed drawings) for good.
    void retire_idle() {
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<WorkerProcess>> old;
        {
            std::lock_guard<std::mutex> l(mutex_);
            for (auto it = idle_.begin(); it != idle_.end();) {
                if (now - (*it)->idle_since >= kIdleLife) {
                    old.push_back(std::move(*it));
                    it = idle_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& w : old) end(std::move(w));
    }

    // Takes the idle workers that have ended out of the pool and reaps them; returns how many.
    std::size_t reap_ended_idle() {
        std::vector<std::unique_ptr<WorkerProcess>> gone;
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
    // none. A worker busy now is waited for a moment before another is made: a worker costs
    // tens of milliseconds of processor time to make, more than short draws take. Unless `wait`,
    // none when that means waiting, and only an idle worker.
    std::unique_ptr<WorkerProcess> acquire(const Held& drawing, bool wait = true) {
        std::unique_lock<std::mutex> l(mutex_);
        bool waited = false;
        for (;;) {
            while (!idle_.empty()) {
                auto pick = std::find_if(idle_.rbegin(), idle_.rend(),
                                         [&](const std::unique_ptr<WorkerProcess>& w) { return w->held.count(drawing) != 0; });
                if (pick == idle_.rend()) pick = idle_.rbegin();
                std::unique_ptr<WorkerProcess> w = std::move(*pick);
                idle_.erase(std::next(pick).base());
                if (!ended(*w)) return w;
                l.unlock();
                end(std::move(w));
                l.lock();
            }
            if (!wait) return nullptr;
            if (live_ < max_workers_ && (live_ == 0 || waited)) {
                ++live_;
                l.unlock();
                std::unique_ptr<WorkerProcess> w = spawn();
                if (!w) forget();
                return w;
            }
            changed_.wait_for(l, live_ < max_workers_ ? kSpawnPatience : std::chrono::milliseconds(100));
            waited = true;
            if (base::interrupt_signal() != 0) return nullptr;
        }
    }

    // Back to the idle workers, or replaced once it has judged its share.
    void release(std::unique_ptr<WorkerProcess> w) {
        if (++w->judged > kJudgementsPerWorker) return end(std::move(w));
        w->idle_since = std::chrono::steady_clock::now();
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
    void forget(const WorkerProcess& w) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            --live_;
            sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), w.socket.get()), sockets_.end());
            pids_.erase(std::remove(pids_.begin(), pids_.end(), w.pid), pids_.end());
        }
        changed_.notify_all();
        wake_keeper();
    }

    // Kills the worker and its group and reaps it.
    void end(std::unique_ptr<WorkerProcess> w) {
        ::kill(-w->pid, SIGKILL);
        w->undo.release();  // before the reap, while the pid cannot name another process
        while (::waitpid(w->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        forget(*w);
    }

    // The wait status of a worker that has ended, once whatever is left of its group is killed
    // (while its pid still names the group).
    int reap(std::unique_ptr<WorkerProcess> w) {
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

    static bool ended(const WorkerProcess& w) {
        std::optional<ChildEnd> end;
        return peek_child_end(w.pid, end) != 0 || end;
    }

    // Waits until the worker of one of `items` (each with a worker and a deadline) says something
    // or ends, one passes its deadline, or an interrupt comes; which items to look at.
    template <class Item>
    static std::vector<bool> wait_for_any(const std::vector<Item>& items) {
        std::vector<pollfd> fds;
        auto deadline = items.front().deadline;
        for (const Item& item : items) {
            fds.push_back(pollfd{item.worker->socket.get(), POLLIN, 0});
            deadline = std::min(deadline, item.deadline);
        }
        fds.push_back(pollfd{base::interrupt_fd(), POLLIN, 0});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ::poll(fds.data(), fds.size(), int(std::clamp<long long>(left.count() + 1, 0, 1000)));
        const auto now = std::chrono::steady_clock::now();
        std::vector<bool> due(items.size());
        for (std::size_t k = 0; k < items.size(); ++k) due[k] = fds[k].revents != 0 || now >= items[k].deadline;
        return due;
    }

    // What the worker in flight said, if anything: nothing while the judgement goes on, else how
    // it ended (a raster draw's pixels told to `judged` with the judgement). A worker that has to
    // make the request's fonts ready first says when it starts and when it is done with them: that
    // time counts against no limit. One that lacks the drawing asks for its bytes.
    std::optional<Outcome> step(Flight& f, const SvgJudgeRequest& request, const SvgJudged& judged) {
        // The worker's end shows as its socket closing, after whatever it sent before.
        char message[judge_wire::kMaxAnswer];
        Fd file;
        ssize_t n = receive_message(f.worker->socket.get(), message, sizeof message, &file, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (std::chrono::steady_clock::now() < f.deadline) return std::nullopt;
            // Stopped or starved past the wall-clock bound: not the drawing's doing (its CPU
            // time is bounded apart), so another worker tries it.
            end(std::move(f.worker));
            return Outcome{std::nullopt, /*retry=*/true};
        }
        if (n > 0 && judge_wire::decode_hello(std::string_view(message, std::size_t(n)))) return std::nullopt;
        if (n == 1 && (message[0] == judge_wire::kPreparing || message[0] == judge_wire::kStarted)) {
            f.started = message[0] == judge_wire::kStarted;
            f.deadline = std::chrono::steady_clock::now() + (f.started ? wall_limit(request, fixed_wall_) : kStartLimit);
            return std::nullopt;
        }
        if (n == 1 && message[0] == judge_wire::kNeedBytes && !f.sent_bytes) {
            f.worker->held.erase(Held{request.digest, request.max_bytes});
            f.sent_bytes = true;
            if (send_request(f.worker->socket.get(), request, true)) return std::nullopt;
            end(std::move(f.worker));
            return Outcome{std::nullopt, /*retry=*/true};
        }
        std::unique_ptr<WorkerProcess>& w = f.worker;
        if (n > 0 && f.started) {
            std::optional<judge_wire::Done> done = judge_wire::decode_done(std::string_view(message, std::size_t(n)));
            if (done && (done->file_size == 0 || w->pixels.take(file, done->file_size)) &&
                box_fits(done->box, request, w->pixels.size)) {
                if (w->held.size() >= kMaxHeld) w->held.clear();
                w->held.insert(Held{request.digest, request.max_bytes});
                const SvgJudgement judgement{SvgVerdict::Drawable, true};
                const SvgPixels pixels{done->box, static_cast<const std::uint8_t*>(w->pixels.map)};
                const bool raster = request.draw && request.draw->target == SvgTarget::Raster;
                judged(f.index, judgement, raster ? &pixels : nullptr);
                if (done->leaving) end(std::move(w));
                else release(std::move(w));
                return Outcome{judgement, false, /*reported=*/true};
            }
        }
        if (n > 0 || (n < 0 && errno != ECONNRESET && errno != EPIPE)) {  // an answer that makes no sense
            end(std::move(w));
            return Outcome{};
        }
        // Its end: its socket closed, or reset as the worker died.
        const bool started = f.started;
        const int status = reap(std::move(w));
        // The drawing's failures end a worker by a signal: an abort, a crash, its CPU time.
        // SIGKILL comes from outside (the out-of-memory killer, a user), and an exit from the
        // worker itself (it left, or was gone before it had the request), as does any end while it
        // made fonts ready.
        if (!started || !WIFSIGNALED(status) || WTERMSIG(status) == SIGKILL) return Outcome{std::nullopt, /*retry=*/true};
        if (WTERMSIG(status) == SIGXCPU) return Outcome{SvgJudgement{SvgVerdict::TooSlow, true}};
        return Outcome{SvgJudgement{SvgVerdict::Failed, true}};
    }

    const std::string executable_;
    const std::size_t max_workers_;
    const std::optional<std::chrono::milliseconds> fixed_wall_;  // in place of wall_limit's own
    std::mutex mutex_;  // guards idle_, live_, sockets_ and the keeper's start
    std::condition_variable changed_;  // a worker became idle or went; the launcher was tried
    std::vector<std::unique_ptr<WorkerProcess>> idle_;
    std::size_t live_ = 0;  // workers idle, judging or starting
    std::vector<int> sockets_;  // our ends of the live workers' sockets
    std::vector<pid_t> pids_;   // the live workers
    bool keeper_started_ = false;
    bool launcher_tried_ = false;
    Fd wake_;  // wakes the keeper when sockets_ changes
};

WorkerPool* installed_client = nullptr;  // set once, before any other thread asks for it

}  // namespace

void install_svg_judge(const std::string& executable, std::optional<std::chrono::milliseconds> wall_limit) {
    // Lives as long as the process: render threads may judge until it exits.
    static WorkerPool* const client = new WorkerPool(executable, wall_limit);
    installed_client = client;
    renderer_core::image_cache::set_svg_judge(
        [](std::span<const SvgJudgeRequest> requests, const SvgJudged& judged) { client->judge(requests, judged); });
}

void end_svg_judge() {
    if (!installed_client) return;
    installed_client->end_all();
    end_svg_judge_launcher();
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
