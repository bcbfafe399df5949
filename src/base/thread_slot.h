#pragma once
// A per-thread object without a thread_local destructor.
//
// glibc registers a thread_local's destructor on the thread's first use, allocating as it does,
// and ends the process when that allocation fails. A ThreadSlot keeps its object behind a
// thread-specific key instead: the key's destructor deletes it at thread exit, and an object that
// cannot be made is std::bad_alloc, which the work that wanted it can fail with.

#include <pthread.h>

#include <memory>
#include <new>

#include "base/fault.h"

namespace base {

template <class T>
class ThreadSlot {
public:
    using Make = std::unique_ptr<T> (*)();

    // `make` builds the calling thread's object on its first get(). Meant for static storage:
    // the key lives as long as the process.
    explicit ThreadSlot(Make make = [] { return std::make_unique<T>(); }) : make_(make) {
        if (pthread_key_create(&key_, [](void* p) { delete static_cast<T*>(p); }) != 0)
            fault("no thread-specific key left");
    }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // The calling thread's object, made if it has none.
    T& get() {
        if (T* p = find()) return *p;
        std::unique_ptr<T> made = make_();
        if (pthread_setspecific(key_, made.get()) != 0) throw std::bad_alloc();
        return *made.release();
    }

    // The calling thread's object, or null if it has none yet.
    T* find() const { return static_cast<T*>(pthread_getspecific(key_)); }

private:
    pthread_key_t key_;
    Make make_;
};

}  // namespace base
