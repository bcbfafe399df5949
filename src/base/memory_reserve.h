#pragma once
// Address space held back for the moment an allocation fails.
//
// Libraries we draw with do not all survive a failed allocation (cairo 1.16 jumps through an
// unset jump buffer or releases a null image on some of its out-of-memory paths). The
// executable's allocator therefore answers a failure by releasing this reserve and trying once
// more, so the library carries on, and counts the failure; a unit of work (a frame, a page)
// that sees the count move while it runs has run out of memory and fails as such.

#include <cstdint>

namespace base {

// How many allocations have failed so far in this process, rescued or not.
uint64_t allocation_failures();

// Maps the reserve if it is not held (at start-up, and again after it was spent); does nothing
// when it cannot be had.
void hold_memory_reserve();

// Called by the allocator when an allocation failed: counts it and releases the reserve so that
// one more try can succeed. Allocates nothing.
void note_allocation_failure() noexcept;

// Whether an allocation has failed since the watch was made.
class AllocationWatch {
public:
    AllocationWatch() : start_(allocation_failures()) {}
    bool failed() const { return allocation_failures() != start_; }

private:
    uint64_t start_;
};

}  // namespace base
