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
// way finish; an interrupt (base::catch_interrupts) stops the batch in the same way, with the
// error "interrupted". An exception thrown by render_one fails its index ("out of memory" for a
// failed allocation); callers that can say more catch their own. Returns the failure of the
// lowest list index among those that failed, or "failed to start render threads: {reason}".
base::Status run_frames_parallel(size_t count, size_t workers, const std::function<base::Status(size_t)>& render_one);

}  // namespace server::render
