#pragma once
// The frame-cache thread: keeps the frames around the windows' current frame rendered at the
// size of the window that asked last.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "player/cache/frame_cache.h"
#include "player/cache/frame_source.h"
#include "player/cache/request_channel.h"

namespace player::cache {

// Renders global frame `g` fitted into width × height words; false when it cannot be built.
using RenderFrame = std::function<bool(uint32_t g, uint32_t width, uint32_t height, std::span<uint32_t> out)>;

// The renderer of the real player: evaluation of `source` and the raster renderer.
RenderFrame render_from(PackageFrames source);

struct CacheSettings {
    uint32_t total = 0;      // length of the frame table
    uint32_t lookahead = 0;  // frames rendered ahead of the requested one
    uint32_t lookback = 0;   // frames rendered behind it
};

// The thread's body: serves the newest request after each batch until the channel closes.
// Batches (at most max_batch_frames frames) render on the shared data-parallel pool, frames
// started in plan order; `stop` is checked before each frame, so a set flag ends a batch early.
// A batch during which an allocation fails is skipped, as a frame that cannot be built is: its
// frames stay missing (those outside the range are still evicted) and the thread goes on.
void run_cache_thread(RequestChannel& requests, FrameCache& cache, const RenderFrame& render,
                      CacheSettings settings, const std::atomic<bool>& stop);

// Owns the running cache thread with its request channel and the shared cache.
class CacheThread {
public:
    CacheThread(std::shared_ptr<FrameCache> cache, RenderFrame render, CacheSettings settings);
    // Stops the thread and waits for it.
    ~CacheThread();
    CacheThread(const CacheThread&) = delete;
    CacheThread& operator=(const CacheThread&) = delete;

    // Queues a request; false once the thread is stopped.
    bool request(const CacheRequest& request) { return requests_.send(request); }
    // Closes the channel, cancels the batch in progress and joins the thread; idempotent.
    void stop();

    const FrameCache& cache() const { return *cache_; }

private:
    std::shared_ptr<FrameCache> cache_;
    RequestChannel requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: started once everything above exists
};

}  // namespace player::cache
