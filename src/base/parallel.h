#pragma once
// The process's shared data-parallel pool: one worker per processor, entered from any thread
// (the caller works too). Previews, video exports and the player's frame cache render their
// frame ranges on it; the batch commands have a dedicated pool sized by --threads instead.

#include <cstddef>
#include <functional>

namespace base {

// Calls run(begin, end) for contiguous sub-ranges that together cover [0, count) exactly once;
// a caller works through its sub-range in ascending order. Returns when every call has ended.
// Sub-ranges are small enough to balance frames of uneven cost. An exception thrown by `run`
// is rethrown here after the other calls have ended.
void parallel_runs(size_t count, const std::function<void(size_t begin, size_t end)>& run);

// Workers of the pool (the caller included).
size_t parallel_workers();

// Queues `job` on the pool without waiting for it: it runs on one of parallel_workers() pool
// threads once one is free, jobs in about the order they were queued, so that the jobs of
// several callers take turns. `job` must not throw.
void parallel_spawn(std::function<void()> job);

}  // namespace base
