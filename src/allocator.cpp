// The executable's allocator: glibc's, with one more try after a failure.
//
// A failed allocation releases the address space held back by base::hold_memory_reserve() and
// is tried once more, so libraries that do not survive a failed allocation carry on; the
// failure is counted, and the frame or page it happened in fails as "out of memory". Left out
// under the sanitizers, which bring their own allocator. It calls glibc's allocator by its own
// names: a heap profiler that preloads `malloc` (heaptrack) sees nothing of this executable,
// while valgrind's tools and the test and benchmark programs (which do not carry this file) do.

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "base/memory_reserve.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* p);
}

namespace {

bool limited(int resource) {
    rlimit limit{};
    return getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

[[gnu::constructor]] void start() {
    // Every arena beyond the first reserves 64 MiB of address space per heap, enough to eat the
    // reserve at once: under a limit one arena serves every thread.
    if (limited(RLIMIT_AS) || limited(RLIMIT_DATA)) mallopt(M_ARENA_MAX, 1);
    base::hold_memory_reserve();
}

// Runs `allocate` and, when it fails, once more after the failure was noted.
template <class Allocate>
void* with_second_try(Allocate allocate) {
    void* p = allocate();
    if (p == nullptr) {
        base::note_allocation_failure();
        p = allocate();
    }
    return p;
}

bool power_of_two(size_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept {
    return with_second_try([&] { return __libc_malloc(size); });
}

void* calloc(size_t count, size_t size) noexcept {
    return with_second_try([&] { return __libc_calloc(count, size); });
}

void* realloc(void* p, size_t size) noexcept {
    // realloc(p, 0) frees p and may answer null: that is no failure.
    if (size == 0) return __libc_realloc(p, 0);
    return with_second_try([&] { return __libc_realloc(p, size); });
}

void free(void* p) noexcept { __libc_free(p); }

void* memalign(size_t alignment, size_t size) noexcept {
    return with_second_try([&] { return __libc_memalign(alignment, size); });
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    if (!power_of_two(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    if (!power_of_two(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) noexcept {
    return with_second_try([&] { return __libc_valloc(size); });
}

void* pvalloc(size_t size) noexcept {
    return with_second_try([&] { return __libc_pvalloc(size); });
}

}  // extern "C"

#endif
