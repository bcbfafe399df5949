// The executable's allocator: glibc's, with one more try after a failure.
//
// A failed allocation releases the address space held back by base::hold_memory_reserve() and
// is tried once more, so libraries that do not survive a failed allocation carry on; the
// failure is counted, and the frame or page it happened in fails as "out of memory". Left out
// under the sanitizers, which bring their own allocator.

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <dlfcn.h>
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

// The allocator behind ours: glibc's, or a heap profiler's preloaded in front of it. Until it is
// looked up (as the executable starts) glibc's is called directly.
struct Next {
    void* (*malloc)(size_t) = __libc_malloc;
    void* (*calloc)(size_t, size_t) = __libc_calloc;
    void* (*realloc)(void*, size_t) = __libc_realloc;
    void* (*memalign)(size_t, size_t) = __libc_memalign;
    void* (*valloc)(size_t) = __libc_valloc;
    void* (*pvalloc)(size_t) = __libc_pvalloc;
    void (*free)(void*) = __libc_free;
};
constinit Next next;

template <class F>
void look_up(F*& slot, const char* name) {
    if (void* f = dlsym(RTLD_NEXT, name)) slot = reinterpret_cast<F*>(f);
}

bool limited(int resource) {
    rlimit limit{};
    return getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

[[gnu::constructor]] void start() {
    // Every arena beyond the first reserves 64 MiB of address space per heap, enough to eat the
    // reserve at once: under a limit one arena serves every thread.
    if (limited(RLIMIT_AS) || limited(RLIMIT_DATA)) mallopt(M_ARENA_MAX, 1);
    Next found;
    look_up(found.malloc, "malloc");
    look_up(found.calloc, "calloc");
    look_up(found.realloc, "realloc");
    look_up(found.memalign, "memalign");
    look_up(found.valloc, "valloc");
    look_up(found.pvalloc, "pvalloc");
    look_up(found.free, "free");
    next = found;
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
    return with_second_try([&] { return next.malloc(size); });
}

void* calloc(size_t count, size_t size) noexcept {
    return with_second_try([&] { return next.calloc(count, size); });
}

void* realloc(void* p, size_t size) noexcept {
    // realloc(p, 0) frees p and may answer null: that is no failure.
    if (size == 0) return next.realloc(p, 0);
    return with_second_try([&] { return next.realloc(p, size); });
}

void free(void* p) noexcept { next.free(p); }

void* memalign(size_t alignment, size_t size) noexcept {
    return with_second_try([&] { return next.memalign(alignment, size); });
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
    return with_second_try([&] { return next.valloc(size); });
}

void* pvalloc(size_t size) noexcept {
    return with_second_try([&] { return next.pvalloc(size); });
}

}  // extern "C"

#endif
