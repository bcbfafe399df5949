#pragma once
// The data-parallel pool of the batch renderers: a list of frames rendered on dedicated
// threads that live for one batch.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/result.h"

namespace server::render {

// The pool size for a --threads value: the value when it is above 0, else one worker per
// processor available to the process.
size_t worker_count(std::optional<uint64_t> threads);

// Calls render_one(i) for every list index i in [0, count) on up to `workers` new threads
// (at least one). The list is cut into contiguous runs handed out in order; a worker renders
// its run in list order. Once a call has failed, no worker starts another one; calls under
// way finish. Returns the failure of the lowest list index among those that failed, or the
// system's error text when no thread could be started.
base::Status run_frames_parallel(size_t count, size_t workers, const std::function<base::Status(size_t)>& render_one);

}  // namespace server::render
