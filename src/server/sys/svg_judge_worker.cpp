// A judge worker: its work thread, which has the render workers' stack size, takes one judgement
// at a time from its socket (asking for the drawing's bytes when it has not kept the drawing
// parsed), gets its fonts ready (saying so when that takes a while), limits itself, and parses
// (or finds parsed) and draws it, a raster draw into the memory file it keeps for pixels. A
// judgement the library does not survive ends the worker, which is the verdict. The main thread
// ends the worker when the requester hangs up.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <variant>
#include <string>
#include <vector>

#include "base/overloaded.h"
#include "base/parallel.h"
#include "renderer_core/image_cache/svg_worker_drawings.h"
#include "renderer_core/resources/font_db.h"
#include "server/sys/fd.h"
#include "server/sys/process.h"
#include "server/sys/svg_judge_pool.h"
#include "server/sys/svg_judge_wire.h"

namespace server::sys {

namespace {

using renderer_core::image_cache::svg_judge_cpu_seconds;
using renderer_core::image_cache::svg_pixel_bytes;
using renderer_core::image_cache::svg_features;
using renderer_core::image_cache::SvgDrawSpec;
using renderer_core::image_cache::SvgJudgeRequest;
using renderer_core::image_cache::SvgTarget;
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

// What the launcher draws to make the libraries ready before it makes workers.
constexpr const char* kWarmUpPlain =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><defs><linearGradient id="g">)"
    R"(<stop offset="0" stop-color="#f00"/><stop offset="1" stop-color="#00f"/></linearGradient>)"
    R"(<marker id="m" markerWidth="2" markerHeight="2"><circle r="1"/></marker></defs>)"
    R"x(<path d="M1 1 C 4 9 9 4 15 15" fill="url(#g)" stroke="#000" marker-end="url(#m)"/></svg>)x";
constexpr const char* kWarmUpLayers =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><clipPath id="c"><circle cx="8" cy="8")"
    R"( r="6"/></clipPath><mask id="k"><rect width="16" height="16" fill="#fff" opacity="0.5"/></mask>)"
    R"x(<g opacity="0.5" clip-path="url(#c)"><rect width="16" height="16" fill="#0a0" mask="url(#k)"/></g></svg>)x";

// The system fonts, made ready by the launcher before it makes workers, which share it.
std::shared_ptr<const FontDb>& system_fonts() {
    static std::shared_ptr<const FontDb> db;
    return db;
}

// The process's address space and resident memory in bytes now (read from a file kept open: it is
// read twice a judgement). Only workers ask, which fork no further: the file stays theirs.
struct Memory {
    std::uint64_t space = 0, resident = 0;
};
Memory memory() {
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    static const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    char text[128];
    const ssize_t n = statm >= 0 ? ::pread(statm, text, sizeof text - 1, 0) : -1;
    if (n <= 0) return {};
    text[n] = '\0';
    char* rest = nullptr;
    Memory m;
    m.space = std::strtoull(text, &rest, 10) * page;
    m.resident = std::strtoull(rest, nullptr, 10) * page;
    return m;
}
std::uint64_t address_space() { return memory().space; }

// The memory a worker keeps drawings parsed in, at most: workers together (one per processor)
// keep to kWorkersMemory, each at least kMinWorkerMemory. A drawing let go is parsed again when
// next drawn there.
constexpr std::uint64_t kWorkersMemory = std::uint64_t(2) << 30;
constexpr std::uint64_t kMinWorkerMemory = std::uint64_t(128) << 20;
std::uint64_t worker_memory() {
    return std::max(kMinWorkerMemory, kWorkersMemory / std::uint64_t(base::available_processors()));
}

// Sets the soft limit of `resource`, within the hard one, which stays: lowered, it could not be
// raised again for the next judgement.
void limit(int resource, rlim_t soft) {
    rlimit l{};
    if (::getrlimit(resource, &l) != 0) return;
    l.rlim_cur = l.rlim_max == RLIM_INFINITY ? soft : std::min(soft, l.rlim_max);
    ::setrlimit(resource, &l);
}

// Limits the judgement about to run: its CPU time beyond what the worker has used (then SIGXCPU
// ends it), and memory for it and its surface.
void limit_judgement(const SvgJudgeRequest& r) {
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    const double seconds = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                           double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    limit(RLIMIT_CPU, rlim_t(std::ceil(seconds)) + rlim_t(svg_judge_cpu_seconds(r.draw)));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    std::uint64_t surface = 0;
    if (const auto& d = r.draw) surface = std::uint64_t(d->width) * std::uint64_t(d->height) * 4;
    limit(RLIMIT_AS, address_space() + kJudgementMemory + 2 * surface);
#else
    (void)r;
#endif
}

// The worker's work thread and what it keeps between judgements.
class WorkLoop {
public:
    // Starts the work thread, which serves judgements until the socket closes or a judgement
    // ends the worker; false when it cannot be had.
    bool start() {
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) != 0) return false;
        bool ok = ::pthread_attr_setstacksize(&attr, work_stack_bytes()) == 0 &&
                  ::pthread_create(&thread_, &attr, &WorkLoop::thread_main, this) == 0;
        ::pthread_attr_destroy(&attr);
        return ok;
    }

    // Waits until the requester hangs up, in the middle of a judgement or between two: the
    // worker then ends, its work thread wherever it is.
    static int watch() {
        pollfd p{STDIN_FILENO, POLLRDHUP, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        return 0;
    }

private:
    static void* thread_main(void* self) {
        exit_process(static_cast<WorkLoop*>(self)->serve());
    }

    // Serves judgements until the socket closes; the exit status.
    int serve() {
        if (!send_message(STDIN_FILENO, judge_wire::encode_hello(std::int32_t(::getpid())))) return 0;
        const std::uint64_t start_space = address_space();
        std::vector<char> message(judge_wire::kMaxInline);
        for (;;) {
            Fd file;
            ssize_t n = receive_message(STDIN_FILENO, message.data(), message.size(), &file);
            if (n == 0) return 0;
            if (n < 0) return 3;
            const char tag = message[0];
            std::string_view encoded(message.data() + 1, std::size_t(n) - 1);
            void* map = nullptr;
            std::size_t size = 0;
            if (tag == judge_wire::kInFile || tag == judge_wire::kBatchInFile) {
                struct stat st {};
                if (!file || ::fstat(file.get(), &st) != 0 || st.st_size <= 0) return 3;
                size = std::size_t(st.st_size);
                map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
                if (map == MAP_FAILED) return 3;
                encoded = std::string_view(static_cast<const char*>(map), size);
            } else if (tag != judge_wire::kInline && tag != judge_wire::kBatchInline) {
                return 3;
            }
            const bool batch = tag == judge_wire::kBatchInline || tag == judge_wire::kBatchInFile;
            std::optional<Answer> answer = batch ? draw_batch(encoded) : judge(encoded);
            if (map) ::munmap(map, size);
            if (!answer) return 3;
            if (std::holds_alternative<NeedBytes>(*answer)) {
                if (!send_message(STDIN_FILENO, std::string_view(&judge_wire::kNeedBytes, 1))) return 0;
                continue;
            }
            // Parsed drawings beyond the worker's share of memory go (the memory they took with
            // them, to the system).
            static const std::uint64_t budget = worker_memory();
            if (drawings_.shed([&] { return memory().resident > budget; }) > 0) ::malloc_trim(0);
            const bool leaving = address_space() > start_space + kMaxGrowth;
            Fd handed = std::move(new_pixels_);
            const std::string message = std::visit(
                base::overloaded{[](const NeedBytes&) { return std::string(); },
                                 [&](auto done) {
                                     done.leaving = leaving;
                                     if (handed) done.file_size = pixels_size_;
                                     return encode(done);
                                 }},
                *answer);
            if (!send_message(STDIN_FILENO, message, handed.get())) return 0;
            if (leaving) return 0;
        }
    }

    // A worker's answer before it is sent (whether it leaves and a new pixel file's size are
    // filled in then): it lacks the drawing, or what a judgement or a batch came to.
    struct NeedBytes {};
    using Answer = std::variant<NeedBytes, judge_wire::Done, judge_wire::BatchDone>;
    static std::string encode(const judge_wire::Done& done) { return judge_wire::encode_done(done); }
    static std::string encode(const judge_wire::BatchDone& done) { return judge_wire::encode_batch_done(done); }

    // One judgement; nothing when the request is no request.
    std::optional<Answer> judge(std::string_view encoded) {
        std::optional<judge_wire::Request> r = judge_wire::decode(encoded);
        if (!r) return std::nullopt;
        const SvgJudgeRequest& request = r->request;
        if (!r->with_bytes && !drawings_.has(request.digest, request.max_bytes)) return NeedBytes{};
        // The fonts are the worker's to have ready, not the judgement's: their time and memory
        // count against no limit, and the requester's clock waits while they are made.
        std::shared_ptr<const FontDb> fonts = font_db(request);
        limit_judgement(request);
        const SvgPixelBox box =
            drawings_.perform(request, fonts.get(), [this](const SvgPixelBox& b) { return pixels_at(0, b); });
        return judge_wire::Done{false, box, 0};
    }

    // The draws of a batch, one after the other into the pixel file, each under its own limits;
    // those whose drawing the worker lacks are left undrawn.
    std::optional<Answer> draw_batch(std::string_view encoded) {
        std::optional<std::vector<judge_wire::Request>> batch = judge_wire::decode_batch(encoded);
        if (!batch) return std::nullopt;
        judge_wire::BatchDone done;
        std::uint64_t offset = 0;
        for (const judge_wire::Request& r : *batch) {
            judge_wire::BatchItem& item = done.items.emplace_back();
            const SvgJudgeRequest& request = r.request;
            if (!request.draw || request.draw->target != SvgTarget::Raster) return std::nullopt;
            if (!r.with_bytes && !drawings_.has(request.digest, request.max_bytes)) continue;
            std::shared_ptr<const FontDb> fonts = font_db(request);
            limit_judgement(request);
            item.box = drawings_.perform(request, fonts.get(),
                                         [&](const SvgPixelBox& b) { return pixels_at(std::size_t(offset), b); });
            item.drawn = true;
            item.offset = offset;
            offset += (svg_pixel_bytes(item.box) + judge_wire::kPixelAlign - 1) / judge_wire::kPixelAlign * judge_wire::kPixelAlign;
        }
        return done;
    }

    // Room for a raster draw's pixels at `offset` in the memory file kept for them, made larger
    // (a new file holding what lies before `offset`, handed over with the answer) when it falls
    // short; null when it cannot be had.
    std::uint8_t* pixels_at(std::size_t offset, const SvgPixelBox& box) {
        const std::size_t need = offset + svg_pixel_bytes(box);
        if (need <= pixels_size_) return static_cast<std::uint8_t*>(pixels_map_) + offset;
        // Room to grow a little, in whole pages of 64 KiB, so that a drawing zoomed frame by frame
        // does not make a file per frame.
        constexpr std::size_t kUnit = std::size_t(64) << 10;
        const std::size_t size = (need + need / 4 + kUnit - 1) / kUnit * kUnit;
        Fd file(::memfd_create("velloran-svg-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (!file || ::ftruncate(file.get(), off_t(size)) != 0) return nullptr;
        // The process maps it for good: it must never shrink under that mapping.
        if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return nullptr;
        void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
        if (map == MAP_FAILED) return nullptr;
        if (pixels_map_) {
            std::memcpy(map, pixels_map_, offset);
            ::munmap(pixels_map_, pixels_size_);
        }
        new_pixels_ = std::move(file);
        pixels_map_ = map;
        pixels_size_ = size;
        return static_cast<std::uint8_t*>(map) + offset;
    }

    // The fonts a draw's text is laid out with, built once per list of directories. The first
    // becomes fontconfig's default too: Pango starts fontconfig for its first font map, which
    // would otherwise read the system configuration once more.
    std::shared_ptr<const FontDb> font_db(const SvgJudgeRequest& r) {
        if (!r.with_fonts || !r.draw) return nullptr;
        if (r.font_dirs.empty() && system_fonts()) return system_fonts();
        for (const auto& [dirs, db] : font_dbs_)
            if (dirs == r.font_dirs) return db;
        // Reading font directories takes a while: the requester waits without counting it, and
        // the last judgement's limits are lifted meanwhile.
        send_message(STDIN_FILENO, std::string_view(&judge_wire::kPreparing, 1));
        limit(RLIMIT_CPU, RLIM_INFINITY);
        limit(RLIMIT_AS, RLIM_INFINITY);
        std::shared_ptr<const FontDb> db = FontDbState::build({r.font_dirs.begin(), r.font_dirs.end()});
        send_message(STDIN_FILENO, std::string_view(&judge_wire::kStarted, 1));
        if (font_dbs_.empty() && !system_fonts()) renderer_core::resources::set_default_font_config(*db);
        if (font_dbs_.size() == kMaxFontDbs) font_dbs_.erase(font_dbs_.begin());
        font_dbs_.emplace_back(r.font_dirs, db);
        return db;
    }

    pthread_t thread_{};
    SvgWorkerDrawings drawings_;
    // The pixel file's mapping here; the file itself until the answer hands it over.
    Fd new_pixels_;
    void* pixels_map_ = nullptr;
    std::size_t pixels_size_ = 0;
    std::vector<std::pair<std::vector<std::string>, std::shared_ptr<const FontDb>>> font_dbs_;
};

}  // namespace

void prepare_svg_judge_workers() {
    // fontconfig only: Pango would start a thread, and the launcher must keep to one.
    system_fonts() = FontDbState::build({});
    renderer_core::resources::set_default_font_config(*system_fonts());
    // The libraries' first use (their types registered, their functions bound, their tables
    // built) made here once rather than in every worker: a small drawing without text, with and
    // without layers, parsed and drawn as workers do.
    SvgWorkerDrawings drawings;
    std::vector<std::uint8_t> pixels;
    auto sink = [&](const SvgPixelBox& box) {
        pixels.resize(svg_pixel_bytes(box));
        return pixels.data();
    };
    for (std::string_view svg : {std::string_view(kWarmUpPlain), std::string_view(kWarmUpLayers)}) {
        SvgJudgeRequest request{svg, {}, std::uint64_t(1) << 20, false, {}, std::nullopt, svg_features(svg)};
        request.digest[0] = std::uint8_t(svg.size());
        drawings.perform(request, nullptr, sink);
        for (auto target : {SvgTarget::Raster, SvgTarget::Pdf}) {
            request.draw = SvgDrawSpec{target, 0.8, 0.1, -0.1, 0.8, 12, 4, {0, 0, 16, 16}, 48, 48};
            drawings.perform(request, nullptr, sink);
        }
    }
}

int run_svg_judge_worker() {
    ::prctl(PR_SET_NAME, kSvgJudgeWorkerName);  // its work thread takes the name too
    // librsvg runs some filters on a pool of threads, one per processor unless told otherwise,
    // which wait for work by spinning: a worker draws on one thread, and as many workers as
    // processors share them.
    ::setenv("RAYON_NUM_THREADS", "1", 1);
    limit(RLIMIT_CORE, 0);  // a worker the library kills leaves no core file behind
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under an address-space limit one arena serves every thread (each other reserves 64 MiB).
    ::mallopt(M_ARENA_MAX, 1);
#endif
    SvgWorkerDrawings::make_library_messages_fatal();
    // Never destroyed: the process ends at once (exit_process), its work thread wherever it is.
    auto* worker = new WorkLoop;
    if (!worker->start()) return 4;
    return WorkLoop::watch();
}

}  // namespace server::sys
