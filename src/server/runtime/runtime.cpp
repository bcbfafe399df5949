#include "server/runtime/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/fault.h"
#include "base/log.h"
#include "base/parallel.h"

namespace net = boost::asio;

namespace server::runtime {

namespace {

constexpr std::string_view kTarget = "server::runtime";

// Logs the exception being handled; a failure to log (no memory left) is dropped.
void log_failure(std::string_view message) noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            VL_ERROR(kTarget, message, {"error", e.what()});
        } catch (...) {
            VL_ERROR(kTarget, message);
        }
    } catch (...) {
    }
}

// A job's exception fails that job only: its owner has already heard of it or never will, and
// the thread goes on to the next job.
void run_guarded(const std::function<void()>& job) {
    try {
        job();
    } catch (...) {
        log_failure("blocking job failed");
    }
}

// A worker runs the I/O context until it is stopped. A handler that throws ends only its own
// task: the exception is logged and the worker goes on with the next handler.
void run_worker(net::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (...) {
            log_failure("task failed");
        }
    }
}

// A pool for blocking work: a job runs on an idle thread, or on a new one while fewer than
// the maximum exist; beyond that it waits in the queue.
class BlockingPool {
public:
    explicit BlockingPool(size_t max_threads) : max_threads_(max_threads) {}
    ~BlockingPool() { shutdown(); }

    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(job));
        if (idle_ >= queue_.size()) {  // enough idle threads for every queued job
            cv_.notify_one();
        } else if (threads_.size() < max_threads_) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                // A thread that cannot start: the job waits for a busy one, or, with none at
                // all, cannot run and the caller hears why.
                if (!threads_.empty()) return;
                queue_.pop_back();
                throw;
            }
        }
    }

    void shutdown() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
            threads.swap(threads_);
        }
        cv_.notify_all();
        for (auto& t : threads) t.join();
    }

    size_t thread_count() const {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (stopping_) return;
            std::function<void()> job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_guarded(job);
            job = nullptr;  // what the job holds goes before the thread waits again
            lock.lock();
        }
    }

    const size_t max_threads_;
    mutable std::mutex mutex_;  // guards every member below
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;  // threads waiting for a job
    bool stopping_ = false;
};

Runtime* g_current = nullptr;

}  // namespace

struct Runtime::Impl {
    net::io_context io{};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> keep_alive;
    std::vector<std::thread> workers;
    BlockingPool blocking{max_blocking_threads};
    bool stopped = false;
};

Runtime::Runtime(size_t workers) : impl_(std::make_unique<Impl>()) {
    impl_->keep_alive.emplace(impl_->io.get_executor());
    try {
        for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i)
            impl_->workers.emplace_back([io = &impl_->io] { run_worker(*io); });
    } catch (...) {
        shutdown();
        throw;
    }
}

Runtime::~Runtime() { shutdown(); }

size_t Runtime::available_processors() { return base::available_processors(); }

net::io_context& Runtime::io() { return impl_->io; }

size_t Runtime::worker_count() const { return impl_->workers.size(); }

void Runtime::spawn_blocking(std::function<void()> job) { impl_->blocking.submit(std::move(job)); }

size_t Runtime::blocking_thread_count() const { return impl_->blocking.thread_count(); }

void Runtime::shutdown() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->keep_alive.reset();
    impl_->io.stop();
    for (auto& t : impl_->workers) t.join();
    impl_->workers.clear();
    impl_->blocking.shutdown();
}

Runtime& current() {
    if (!g_current) base::fault("server::runtime used before the runtime was built");
    return *g_current;
}

void set_current(Runtime* runtime) { g_current = runtime; }

}  // namespace server::runtime
