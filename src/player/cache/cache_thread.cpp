#include "player/cache/cache_thread.h"

#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "base/memory_reserve.h"
#include "player/cache/batch_plan.h"
#include "renderer_core/glyph_cache/glyph_cache.h"
#include "renderer_raster/render/frame_pipeline.h"

namespace player::cache {

namespace {

// Renders the planned frames on the shared pool. Each worker takes the next frame of the list,
// so the frames nearest the playing position are started first; the result keeps list order.
// Nothing once an allocation has failed meanwhile (thrown, or rescued by the executable's
// allocator): no further frame is started then, and the batch is skipped whole.
std::optional<std::vector<std::pair<uint32_t, FramePixels>>> render_batch(const std::vector<uint32_t>& plan,
                                                                          uint32_t width, uint32_t height,
                                                                          const RenderFrame& render,
                                                                          const std::atomic<bool>& stop) {
    const base::AllocationWatch allocations;
    std::atomic<bool> thrown{false};
    auto out_of_memory = [&] { return thrown.load(std::memory_order_relaxed) || allocations.failed(); };
    std::vector<std::optional<std::vector<uint32_t>>> rendered(plan.size());
    std::atomic<size_t> next{0};
    const int workers = std::min<int>(tbb::this_task_arena::max_concurrency(), int(plan.size()));
    tbb::parallel_for(0, workers, [&](int) {
        for (size_t i = next++; i < plan.size(); i = next++) {
            if (stop.load(std::memory_order_relaxed) || out_of_memory()) return;
            try {
                std::vector<uint32_t> pixels(size_t(width) * height);
                if (render(plan[i], width, height, pixels)) rendered[i] = std::move(pixels);
            } catch (const std::bad_alloc&) {
                thrown = true;
                return;
            }
        }
    });
    if (out_of_memory()) return std::nullopt;
    std::vector<std::pair<uint32_t, FramePixels>> batch;
    for (size_t i = 0; i < plan.size(); ++i)
        if (rendered[i])
            batch.emplace_back(plan[i], std::make_shared<const std::vector<uint32_t>>(std::move(*rendered[i])));
    return batch;
}

// Serves one request: plans its batch, renders it and updates the cache. A batch during which
// an allocation failed is skipped whole, like a frame that cannot be built: its frames may be
// damaged, and they are listed again by the next request that wants them. False when the
// thread was stopped meanwhile.
bool serve(const CacheRequest& request, FrameCache& cache, const RenderFrame& render, CacheSettings settings,
           const std::atomic<bool>& stop) {
    if (request.width == 0 || request.height == 0 || settings.total == 0) return true;
    cache.set_size(request.width, request.height);
    const std::vector<uint32_t> cached = cache.cached_frames();
    BatchPlan plan = plan_batch(request, settings.total, settings.lookahead, settings.lookback, cached);
    if (plan.frames.empty()) return true;
    base::hold_memory_reserve();  // memory that ran out for an earlier batch may be back
    auto batch = render_batch(plan.frames, request.width, request.height, render, stop);
    if (stop.load()) return false;
    // Eviction allocates nothing, and frees what the next batch may need.
    cache.insert_and_evict(batch ? std::move(*batch) : std::vector<std::pair<uint32_t, FramePixels>>{}, plan.lo,
                           plan.hi);
    renderer_core::glyph_cache::prune_text_cache();
    return true;
}

}  // namespace

RenderFrame render_from(PackageFrames source) {
    // Each pool worker keeps its own pipeline, so its pixel maps are reused from frame to frame.
    auto pipelines = std::make_shared<tbb::enumerable_thread_specific<renderer_raster::render::FramePipeline>>();
    return [source = std::move(source), pipelines](uint32_t g, uint32_t width, uint32_t height,
                                                   std::span<uint32_t> out) {
        auto scene = source.build_scene(g);
        if (!scene.ok()) return false;
        return pipelines->local().render_to_buffer(*scene, width, height, out).ok();
    };
}

void run_cache_thread(RequestChannel& requests, FrameCache& cache, const RenderFrame& render,
                      CacheSettings settings, const std::atomic<bool>& stop) {
    while (std::optional<CacheRequest> request = requests.receive_latest()) {
        try {
            if (!serve(*request, cache, render, settings, stop)) return;
        } catch (const std::bad_alloc&) {
            // Memory ran out outside the frames (the plan, the batch's list): skipped too.
        }
    }
}

CacheThread::CacheThread(std::shared_ptr<FrameCache> cache, RenderFrame render, CacheSettings settings)
    : cache_(std::move(cache)) {
    thread_ = std::thread([this, render = std::move(render), settings] {
        run_cache_thread(requests_, *cache_, render, settings, stop_);
    });
}

CacheThread::~CacheThread() { stop(); }

void CacheThread::stop() {
    stop_.store(true);
    requests_.close();
    if (thread_.joinable()) thread_.join();
}

}  // namespace player::cache
