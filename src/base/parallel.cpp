#include "base/parallel.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

namespace base {

namespace {

void ensure_stack_size() {
    // Must exist before the pool starts its threads, and for as long as they run.
    static tbb::global_control stack(tbb::global_control::thread_stack_size, kWorkerStackBytes);
}

}  // namespace

size_t available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<size_t>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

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

}  // namespace base
