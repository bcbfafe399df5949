#pragma once
// The process's shared data-parallel pool: one worker per processor, whose threads have deep
// stacks. The editor service's previews run on it: single frames, the frames of GET /frames
// batches and the steps of GET /trees (through server::runtime::run_on_pool). The batch
// commands and the video exports render on dedicated threads (server/render/frame_pool.h).

#include <cstddef>
#include <functional>

namespace base {

// Frame evaluation recurses with the depth of the document; its limits assume at least this
// much stack on every thread that evaluates, whatever the process's default thread stack is.
inline constexpr size_t kWorkerStackBytes = size_t(8) << 20;

// Workers of the pool.
size_t parallel_workers();

// Processors this process may run on (its CPU affinity); at least 1.
size_t available_processors();

// Queues `job` on the pool without waiting for it: it runs on one of parallel_workers() pool
// threads once one is free, jobs in about the order they were queued, so that the jobs of
// several callers take turns. `job` must not throw.
void parallel_spawn(std::function<void()> job);

}  // namespace base
