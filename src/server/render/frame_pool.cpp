#include "server/render/frame_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "base/interrupt.h"
#include "base/memory_reserve.h"
#include "base/os_error.h"
#include "base/parallel.h"
#include "server/runtime/runtime.h"

namespace server::render {

namespace {

// Runs per worker when the list is long enough: small runs balance frames of uneven cost,
// contiguous ones keep neighbouring frames (which share text) on one thread.
constexpr size_t kRunsPerWorker = 4;

class Batch {
public:
    Batch(size_t count, size_t workers, const std::function<base::Status(size_t)>& render_one)
        : count_(count), run_length_(std::max<size_t>(1, count / (workers * kRunsPerWorker))), render_one_(render_one) {}

    void work() {
        for (;;) {
            size_t begin = next_.fetch_add(run_length_, std::memory_order_relaxed);
            if (begin >= count_) return;
            size_t end = std::min(count_, begin + run_length_);
            for (size_t i = begin; i < end; ++i) {
                if (stop_.load(std::memory_order_acquire)) return;
                if (allocations_.failed()) return;  // memory ran out: outcome() says so
                if (base::interrupt_signal() != 0) {
                    fail(i, base::Error("interrupted"));
                    return;
                }
                render_one(i);
            }
        }
    }

    static void* thread_main(void* batch) {
        static_cast<Batch*>(batch)->work();
        return nullptr;
    }

    void stop() { stop_.store(true, std::memory_order_release); }

    base::Status outcome() {
        std::lock_guard lock(mutex_);
        if (failed_index_) return failure_;
        // Frames drawn while the process was stopping may lack what was left undone (an SVG
        // image whose judgement was dropped): the batch fails as the next frame would have.
        if (base::interrupt_signal() != 0) return base::Error("interrupted");
        // The frame a failure fell in names it; this covers one outside any frame.
        if (allocations_.failed()) return base::Error("out of memory");
        return {};
    }

private:
    // An exception must not leave a pool thread (that would end the process); callers turn
    // their own into messages, this only catches what is left.
    void render_one(size_t i) noexcept {
        try {
            base::Status done = render_one_(i);
            if (!done.ok()) fail(i, std::move(done).error());
        } catch (const std::bad_alloc&) {
            fail_quietly(i, "out of memory");
        } catch (...) {
            fail_quietly(i, "rendering failed");
        }
    }

    // fail() for a message that needs no allocation.
    void fail_quietly(size_t index, const char* message) noexcept {
        try {
            fail(index, base::Error(message));
        } catch (...) {
            stop();
        }
    }

    void fail(size_t index, base::Error error) {
        {
            std::lock_guard lock(mutex_);
            if (!failed_index_ || index < *failed_index_) {
                failed_index_ = index;
                failure_ = std::move(error);
            }
        }
        stop();
    }

    const size_t count_;
    const size_t run_length_;
    const std::function<base::Status(size_t)>& render_one_;
    std::atomic<size_t> next_{0};    // first list index of the next run to hand out
    std::atomic<bool> stop_{false};  // set by the first failure; read before every frame
    const base::AllocationWatch allocations_;  // failed allocations since the batch began
    std::mutex mutex_;               // guards the two members below
    std::optional<size_t> failed_index_;
    base::Error failure_;
};

}  // namespace

size_t worker_count(std::optional<uint64_t> threads) {
    if (threads && *threads > 0) return static_cast<size_t>(*threads);
    return runtime::Runtime::available_processors();
}

base::Status run_frames_parallel(size_t count, size_t workers, const std::function<base::Status(size_t)>& render_one) {
    if (count == 0) return {};
    // The service runs one batch after another: memory that ran out for one may be back.
    base::hold_memory_reserve();
    workers = std::clamp<size_t>(workers, 1, count);
    Batch batch(count, workers, render_one);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, base::kWorkerStackBytes);
    std::vector<pthread_t> threads;
    threads.reserve(workers);
    int start_error = 0;
    for (size_t i = 0; i < workers; ++i) {
        pthread_t t;
        start_error = pthread_create(&t, &attr, &Batch::thread_main, &batch);
        if (start_error) {
            batch.stop();
            break;
        }
        threads.push_back(t);
    }
    pthread_attr_destroy(&attr);
    for (pthread_t t : threads) pthread_join(t, nullptr);
    if (start_error) return base::Error::format("failed to start render threads: {}", base::os_error_text(start_error));
    return batch.outcome();
}

}  // namespace server::render
