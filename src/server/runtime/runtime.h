#pragma once
// The process's asynchronous runtime: an I/O context run by one worker thread per available
// processor, and a pool for blocking work that grows on demand up to 512 threads. The main
// task is not run here: it runs on the main thread and hands work to these threads.

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace server::runtime {

class Runtime {
public:
    // Starts the worker threads. Throws std::system_error when a thread cannot be started.
    explicit Runtime(size_t workers = available_processors());
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Processors this process may run on (its CPU affinity); 1 when that cannot be told.
    static size_t available_processors();
    static constexpr size_t max_blocking_threads = 512;

    // The I/O context the workers run; tasks spawned on it run on the workers.
    boost::asio::io_context& io();
    size_t worker_count() const;

    // Queues `job` on the blocking pool.
    void spawn_blocking(std::function<void()> job);

    // Runs `f` on the blocking pool and waits for its result (an exception thrown by `f` is
    // rethrown here).
    template <class F>
    std::invoke_result_t<F> run_blocking(F&& f) {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> done = task->get_future();
        spawn_blocking([task] { (*task)(); });
        return done.get();
    }

    // Stops the workers and the blocking pool and joins their threads; queued blocking jobs
    // that have not started are dropped. Called by the destructor when not called before.
    void shutdown();

    // Threads the blocking pool has started so far (for tests).
    size_t blocking_thread_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process runtime that server::main installed; an internal fault when there is none.
Runtime& current();
// Installs (or, with nullptr, removes) the runtime that current() returns.
void set_current(Runtime* runtime);

}  // namespace server::runtime
