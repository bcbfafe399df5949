// A judge worker: takes one judgement at a time from its socket, maps it, gets its fonts, says it
// has started, limits itself and has its work thread, which has the render workers' stack size,
// parse (or find parsed) and draw it, a raster draw into a memory file handed back with the
// answer. A judgement the library does not survive ends the worker, which is the verdict.
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "renderer_core/resources/font_db.h"
#include "server/sys/fd.h"
#include "server/sys/svg_judge_pool.h"
#include "server/sys/svg_judge_wire.h"

namespace server::sys {

namespace {

using renderer_core::image_cache::kSvgJudgeSeconds;
using renderer_core::image_cache::SvgJudgeRequest;
using renderer_core::image_cache::SvgPixelBox;
using renderer_core::image_cache::SvgWorkerDrawings;
using renderer_core::resources::FontDb;
using renderer_core::resources::FontDbState;

// The render thread that draws a judged drawing has used some of its stack by then (its own
// calls down to the drawing): the work thread has that much less (a quarter of a small stack at
// most), so that what it survives fits there too.
constexpr std::size_t kCallerStackReserve = std::size_t(2) << 20;

// The stack the work thread gets: that of the render workers, or of this process's other threads
// (which draw single frames and PDF pages, and whose size follows the stack limit this process
// inherits from its parent) when smaller, less what the caller has used.
std::size_t work_stack_bytes() {
    std::size_t stack = base::kWorkerStackBytes;
    pthread_attr_t defaults;
    if (::pthread_getattr_default_np(&defaults) == 0) {
        std::size_t size = 0;
        if (::pthread_attr_getstacksize(&defaults, &size) == 0 && size > 0) stack = std::min(stack, size);
        ::pthread_attr_destroy(&defaults);
    }
    return stack - std::min(kCallerStackReserve, stack / 4);
}
// Memory a judgement may take, besides twice its surface.
constexpr std::uint64_t kJudgementMemory = std::uint64_t(1) << 30;
// A worker that has grown by this much since it started ends after its judgement (another one
// takes its place), so that the address-space limit stays near what one judgement needs.
constexpr std::uint64_t kMaxGrowth = std::uint64_t(1) << 30;
// Font databases kept for later judgements (a project's fonts change rarely).
constexpr std::size_t kMaxFontDbs = 4;

// The system fonts, made ready by the launcher before it makes workers, which share it.
std::shared_ptr<const FontDb>& system_fonts() {
    static std::shared_ptr<const FontDb> db;
    return db;
}

// The process's address space in bytes now.
std::uint64_t address_space() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// Sets the soft limit of `resource`, within the hard one, which stays: lowered, it could not be
// raised again for the next judgement.
void limit(int resource, rlim_t soft) {
    rlimit l{};
    if (::getrlimit(resource, &l) != 0) return;
    l.rlim_cur = l.rlim_max == RLIM_INFINITY ? soft : std::min(soft, l.rlim_max);
    ::setrlimit(resource, &l);
}

// Limits the judgement about to run: kSvgJudgeSeconds of CPU time beyond what the worker has
// used (then SIGXCPU ends it), and memory for it and its surface.
void limit_judgement(const SvgJudgeRequest& r) {
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const double seconds = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                           double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    limit(RLIMIT_CPU, rlim_t(std::ceil(seconds)) + kSvgJudgeSeconds);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    std::uint64_t surface = 0;
    if (const auto& d = r.draw) surface = std::uint64_t(d->width) * std::uint64_t(d->height) * 4;
    limit(RLIMIT_AS, address_space() + kJudgementMemory + 2 * surface);
#else
    (void)r;
#endif
}

class Worker {
public:
    // Starts the work thread; false when it cannot be had.
    bool start() {
        done_ = Fd(::eventfd(0, EFD_CLOEXEC));
        if (!done_) return false;
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) != 0) return false;
        bool ok = ::pthread_attr_setstacksize(&attr, work_stack_bytes()) == 0 &&
                  ::pthread_create(&thread_, &attr, &Worker::thread_main, this) == 0;
        ::pthread_attr_destroy(&attr);
        return ok;
    }

    // Serves judgements until the socket closes.
    int run() {
        const std::uint64_t start_space = address_space();
        for (;;) {
            Fd file = receive_descriptor(STDIN_FILENO);
            if (!file) return 0;
            struct stat st {};
            if (::fstat(file.get(), &st) != 0 || st.st_size <= 0) return 3;
            const std::size_t size = std::size_t(st.st_size);
            void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
            if (map == MAP_FAILED) return 3;
            std::optional<SvgJudgeRequest> request =
                judge_wire::decode(std::string_view(static_cast<const char*>(map), size));
            if (!request) return 3;
            // The fonts are the worker's to have ready, not the judgement's: their time and memory
            // count against no limit, and the requester's clock starts once it hears of it.
            std::shared_ptr<const FontDb> fonts = font_db(*request);
            if (!send_message(STDIN_FILENO, std::string_view(&judge_wire::kStarted, 1))) return 0;
            limit_judgement(*request);
            if (!judge(*request, std::move(fonts))) return 0;  // the requester has gone
            ::munmap(map, size);
            judge_wire::Done done{address_space() > start_space + kMaxGrowth, box_};
            if (pixels_map_) ::munmap(pixels_map_, pixels_size_);
            pixels_map_ = nullptr;
            Fd pixels = std::move(pixels_);
            if (!send_message(STDIN_FILENO, judge_wire::encode_done(done), pixels.get())) return 0;
            if (done.leaving) return 0;
        }
    }

private:
    // Has the work thread carry out the judgement; false when the requester went meanwhile.
    bool judge(const SvgJudgeRequest& request, std::shared_ptr<const FontDb> fonts) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            job_ = &request;
            job_fonts_ = std::move(fonts);
        }
        wake_.notify_one();
        // The socket is watched for its closing only.
        pollfd fds[2] = {{done_.get(), POLLIN, 0}, {STDIN_FILENO, 0, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (fds[0].revents != 0) {
                std::uint64_t count;
                while (::read(done_.get(), &count, sizeof count) < 0 && errno == EINTR) {
                }
                return true;
            }
            if (fds[1].revents != 0) return false;
        }
    }

    // Room for a raster draw's pixels, in a memory file handed back with the answer; null when it
    // cannot be had.
    std::uint8_t* pixels_for(const SvgPixelBox& box) {
        const std::size_t size = std::size_t(box.width) * std::size_t(box.height) * 4;
        Fd file(::memfd_create("velloran-svg-pixels", MFD_CLOEXEC));
        if (!file || ::ftruncate(file.get(), off_t(size)) != 0) return nullptr;
        void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
        if (map == MAP_FAILED) return nullptr;
        pixels_ = std::move(file);
        pixels_map_ = map;
        pixels_size_ = size;
        return static_cast<std::uint8_t*>(map);
    }

    static void* thread_main(void* self) {
        static_cast<Worker*>(self)->work();
        return nullptr;
    }

    void work() {
        for (;;) {
            const SvgJudgeRequest* request;
            std::shared_ptr<const FontDb> fonts;
            {
                std::unique_lock<std::mutex> l(mutex_);
                wake_.wait(l, [&] { return job_ != nullptr; });
                request = job_;
                fonts = std::move(job_fonts_);
                job_ = nullptr;
            }
            box_ = drawings_.perform(*request, fonts.get(),
                                     [this](const SvgPixelBox& box) { return pixels_for(box); });
            std::uint64_t one = 1;
            while (::write(done_.get(), &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }

    // The fonts a draw's text is laid out with, built once per list of directories. The first
    // becomes fontconfig's default too: Pango starts fontconfig for its first font map, which
    // would otherwise read the system configuration once more.
    std::shared_ptr<const FontDb> font_db(const SvgJudgeRequest& r) {
        if (!r.with_fonts || !r.draw) return nullptr;
        if (r.font_dirs.empty() && system_fonts()) return system_fonts();
        for (const auto& [dirs, db] : font_dbs_)
            if (dirs == r.font_dirs) return db;
        std::shared_ptr<const FontDb> db = FontDbState::build({r.font_dirs.begin(), r.font_dirs.end()});
        if (font_dbs_.empty() && !system_fonts()) renderer_core::resources::set_default_font_config(*db);
        if (font_dbs_.size() == kMaxFontDbs) font_dbs_.erase(font_dbs_.begin());
        font_dbs_.emplace_back(r.font_dirs, db);
        return db;
    }

    pthread_t thread_{};
    Fd done_;  // counts finished judgements
    std::mutex mutex_;
    std::condition_variable wake_;
    const SvgJudgeRequest* job_ = nullptr;  // the judgement for the work thread to carry out
    std::shared_ptr<const FontDb> job_fonts_;
    SvgWorkerDrawings drawings_;  // the work thread's
    // What the work thread drew last: the box, and the memory file holding its pixels.
    SvgPixelBox box_;
    Fd pixels_;
    void* pixels_map_ = nullptr;
    std::size_t pixels_size_ = 0;
    std::vector<std::pair<std::vector<std::string>, std::shared_ptr<const FontDb>>> font_dbs_;
};

}  // namespace

void prepare_svg_judge_workers() {
    // fontconfig only: Pango would start a thread, and the launcher must keep to one.
    system_fonts() = FontDbState::build({});
    renderer_core::resources::set_default_font_config(*system_fonts());
}

int run_svg_judge_worker() {
    ::prctl(PR_SET_NAME, kSvgJudgeWorkerName);  // its work thread takes the name too
    limit(RLIMIT_CORE, 0);  // a worker the library kills leaves no core file behind
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under an address-space limit one arena serves every thread (each other reserves 64 MiB).
    ::mallopt(M_ARENA_MAX, 1);
#endif
    SvgWorkerDrawings::make_library_messages_fatal();
    // Never destroyed: the process ends at once (exit_process), its work thread wherever it is.
    auto* worker = new Worker;
    if (!worker->start()) return 4;
    return worker->run();
}

}  // namespace server::sys
