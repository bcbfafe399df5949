#include "base/parallel.h"

#include <algorithm>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

namespace base {

namespace {

// Frame evaluation recurses with the depth of the document; its limits assume at least this
// much stack on every thread that evaluates.
constexpr size_t kWorkerStack = size_t(8) << 20;
// Sub-ranges per worker: small runs balance uneven frames, contiguous ones keep neighbouring
// frames (which share text and images) on one thread.
constexpr size_t kRunsPerWorker = 4;

void ensure_stack_size() {
    // Must exist before the pool starts its threads, and for as long as they run.
    static tbb::global_control stack(tbb::global_control::thread_stack_size, kWorkerStack);
}

}  // namespace

size_t parallel_workers() {
    ensure_stack_size();
    return static_cast<size_t>(std::max(1, tbb::info::default_concurrency()));
}

void parallel_spawn(std::function<void()> job) {
    // Queued jobs run on worker threads only (no caller waits to help), so the pool is allowed
    // one worker more than the default, and this arena keeps no place for a caller.
    static tbb::global_control workers(tbb::global_control::max_allowed_parallelism, parallel_workers() + 1);
    static tbb::task_arena arena(static_cast<int>(parallel_workers()), 0);
    arena.enqueue(std::move(job));
}

void parallel_runs(size_t count, const std::function<void(size_t begin, size_t end)>& run) {
    if (count == 0) return;
    const size_t grain = std::max<size_t>(1, count / (parallel_workers() * kRunsPerWorker));
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, grain),
                      [&](const tbb::blocked_range<size_t>& r) { run(r.begin(), r.end()); });
}

}  // namespace base
