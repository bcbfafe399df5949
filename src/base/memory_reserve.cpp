#include "base/memory_reserve.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>

namespace base {

namespace {

// Enough for every render thread to finish the drawing call it is in: drawing and new frames
// stop once memory has run out.
constexpr size_t kReserveBytes = size_t(64) << 20;

constinit std::atomic<void*> g_reserve{nullptr};
constinit std::atomic<uint64_t> g_failures{0};

}  // namespace

uint64_t allocation_failures() { return g_failures.load(std::memory_order_acquire); }

void hold_memory_reserve() {
    if (g_reserve.load(std::memory_order_acquire) != nullptr) return;
    int saved_errno = errno;
    // Writable, so that it counts where a limit on data or committed memory counts the heap;
    // never touched, so it costs no memory.
    void* p = mmap(nullptr, kReserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) {
        void* expected = nullptr;
        if (!g_reserve.compare_exchange_strong(expected, p, std::memory_order_acq_rel)) munmap(p, kReserveBytes);
    }
    errno = saved_errno;
}

bool memory_ran_out() {
    return g_reserve.load(std::memory_order_acquire) == nullptr && allocation_failures() != 0;
}

void note_allocation_failure() noexcept {
    g_failures.fetch_add(1, std::memory_order_acq_rel);
    if (void* p = g_reserve.exchange(nullptr, std::memory_order_acq_rel)) {
        int saved_errno = errno;
        munmap(p, kReserveBytes);
        errno = saved_errno;
    }
}

}  // namespace base
