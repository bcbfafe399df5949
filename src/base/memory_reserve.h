#pragma once
// Address space held back for the moment an allocation fails.
//
// Libraries we draw with do not all survive a failed allocation (cairo 1.16 jumps through an
// unset jump buffer or releases a null image on some of its out-of-memory paths). The
// executable's allocator therefore answers a failure by releasing this reserve and trying once
// more, so the library carries on, and counts the failure. Work then stops where it can
// (memory_ran_out()), and a unit of work (a frame, a page) that saw the count move while it ran
// fails as out of memory.

#include <cstdint>

namespace base {

// How many allocations have failed so far in this process, rescued or not.
uint64_t allocation_failures();

// Maps the reserve if it is not held; does nothing when it cannot be had. Long-running commands
// call it as they start a new piece of work, so that memory running out once does not stop them
// for good.
void hold_memory_reserve();

// Called by the allocator when an allocation failed: counts it and releases the reserve so that
// one more try can succeed. Allocates nothing.
void note_allocation_failure() noexcept;

// Whether an allocation has failed and the reserve it released has not been held again:
// memory is short, and work that would take more of it should stop. One atomic load while the
// reserve is held.
bool memory_ran_out();

// Whether an allocation has failed since the watch was made.
class AllocationWatch {
public:
    AllocationWatch() : start_(allocation_failures()) {}
    bool failed() const { return allocation_failures() != start_; }

private:
    uint64_t start_;
};

}  // namespace base
