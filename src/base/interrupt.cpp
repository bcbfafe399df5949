#include "base/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace base {

namespace {

std::atomic<int> g_signal{0};
// The self-pipe: the first interrupt writes one byte and nobody reads it, so the read end stays
// readable for every poller from then on.
int g_pipe[2] = {-1, -1};

void make_pipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    });
}

void on_interrupt(int sig) {
    int expected = 0;
    if (g_signal.compare_exchange_strong(expected, sig)) {
        int saved = errno;
        [[maybe_unused]] ssize_t n = ::write(g_pipe[1], "!", 1);
        errno = saved;
    }
}

// The jobs holding an InterruptibleWork.
std::mutex g_work_mutex;  // guards g_work
std::condition_variable g_work_done;
int g_work = 0;

}  // namespace

void catch_interrupts() {
    make_pipe();
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;  // blocking calls carry on; the work loops poll the flag
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    });
}

int interrupt_signal() { return g_signal.load(std::memory_order_acquire); }

int interrupt_fd() {
    make_pipe();
    return g_pipe[0];
}

void interrupt_now(int signal) {
    make_pipe();
    on_interrupt(signal);
}

InterruptibleWork::InterruptibleWork() {
    std::lock_guard lock(g_work_mutex);
    ++g_work;
}

InterruptibleWork::~InterruptibleWork() {
    std::lock_guard lock(g_work_mutex);
    if (--g_work == 0) g_work_done.notify_all();
}

bool wait_for_interruptible_work(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_work_mutex);
    return g_work_done.wait_for(lock, limit, [] { return g_work == 0; });
}

}  // namespace base
